/*
 * Reads a whole file as unchanged bytes; an empty file gives an empty string, not nothing.
 */
#include "common/file.h"

#include <fstream>
#include <sstream>

namespace qv {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace qv
