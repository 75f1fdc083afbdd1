/*
 * Works out a display name for the running Linux system. system_name() loads the file through
 * text(), system_name_of() picks the fields out with field(), and a missing or invalid name ends
 * in a fixed fallback. Nothing is cached.
 */
#include "common/os_release.h"

#include "common/file.h"
#include "common/utf8.h"

namespace qv::os_release {

std::optional<std::string> text() {
    auto found = qv::read_file("/etc/os-release");
    if (!found) found = qv::read_file("/usr/lib/os-release");
    return found;
}

std::optional<std::string> field(std::string_view text, std::string_view name) {
    std::optional<std::string> value;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = qv::utf8::trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The length test comes first because it keeps line[name.size()] in range. The "=" test
        // stops VERSION from matching "VERSION_ID=12".
        if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != '=')
            continue;
        std::string_view v = line.substr(name.size() + 1);
        // Two characters are required so that a lone quote does not count as both opening and
        // closing. Backslash escapes inside stay as written.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        value = std::string(v);  // a later assignment wins, as in the shell
    }
    return value;
}

std::optional<std::string> system_name_of(std::string_view text) {
    auto name = field(text, "NAME");
    auto version = field(text, "VERSION_ID");
    // An empty NAME counts as missing and leads on to PRETTY_NAME.
    if (name && !name->empty()) {
        if (version && !version->empty()) return *name + " " + *version;
        return name;
    }
    auto pretty = field(text, "PRETTY_NAME");
    if (pretty && !pretty->empty()) return pretty;
    return std::nullopt;
}

std::string system_name() {
    if (auto release = text()) {
        if (auto name = system_name_of(*release); name && qv::utf8::valid(*name)) return *name;
    }
    return "Linux";
}

}  // namespace qv::os_release
