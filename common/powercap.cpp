/*
 * Looks through a powercap folder for a top-level zone with an energy file; a folder that cannot
 * be listed gives false.
 */
#include "common/powercap.h"

#include <filesystem>
#include <system_error>

namespace qv::powercap {

bool has_package_counter(const std::string& root) {
    namespace fs = std::filesystem;
    constexpr std::string_view kPrefix = "intel-rapl:";
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kPrefix)) continue;
        if (name.find(':', kPrefix.size()) != std::string::npos) continue;  // a sub-zone
        // A separate error code keeps one unreadable zone from ending the loop, which stops on ec.
        std::error_code file_ec;
        if (fs::is_regular_file(it->path() / "energy_uj", file_ec)) return true;
    }
    return false;
}

}  // namespace qv::powercap
