/*
 * Looks up the relay endpoint in the environment, the user's file and the system's file, in that
 * order, and writes a new one into the user's file. Reading and rewriting both ask relay_line what
 * counts as a relay line, so they agree on it. Nothing is cached between calls.
 */
#include "core/src/channel/setting.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/file.h"
#include "common/utf8.h"
#include "core/src/channel/invite.h"

namespace qv::channel {
namespace {

constexpr std::string_view kRelayKey = "relay";

// The value of a "relay = VALUE" line, or nothing for any other line.
std::optional<std::string_view> relay_line(std::string_view raw) {
    std::string_view line = qv::utf8::trim(raw);
    if (line.empty() || line.front() == '#' || !line.starts_with(kRelayKey)) return std::nullopt;
    // The '=' must follow the key directly or after white space: "relayhost = a" leaves "host = a"
    // here and is not a relay line.
    std::string_view rest = qv::utf8::trim(line.substr(kRelayKey.size()));
    if (!rest.starts_with('=')) return std::nullopt;
    return qv::utf8::trim(rest.substr(1));
}

}  // namespace

std::optional<std::string> relay_from_config(std::string_view text) {
    std::optional<std::string> value;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (auto v = relay_line(text.substr(0, end))) value = std::string(*v);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return value;
}

std::optional<std::filesystem::path> user_config() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is passed over and HOME is tried instead.
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "quorvane" / "quorvane.conf";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::filesystem::path(home) / ".config" / "quorvane" / "quorvane.conf";
    return std::nullopt;
}

std::optional<std::string> relay_setting() {
    if (const char* env = std::getenv(kRelaySetting)) return std::string(env);
    if (auto user = user_config()) {
        if (auto text = qv::read_file(*user)) {
            // A user file without a relay line does not end the search; the system's file is read
            // next.
            if (auto value = relay_from_config(*text)) return value;
        }
    }
    if (auto text = qv::read_file(kSystemConfig)) return relay_from_config(*text);
    return std::nullopt;
}

bool save_user_relay(std::string_view endpoint) {
    auto path = user_config();
    if (!path) return false;
    std::string kept;
    if (auto text = qv::read_file(*path)) {
        std::string_view rest = *text;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // Drops every earlier relay line, so the one appended below is the only one left.
            if (!relay_line(line)) kept.append(line).append("\n");
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    std::error_code ec;
    // An error here is not checked, as a missing folder makes opening the new file fail.
    std::filesystem::create_directories(path->parent_path(), ec);
    std::filesystem::path fresh = *path;
    fresh += ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << kept << kRelayKey << " = " << endpoint << "\n";
        if (!out.flush()) return false;
    }
    // The text is flushed and closed under the ".new" name first, so a reader sees the old file or
    // the whole new one.
    std::filesystem::rename(fresh, *path, ec);
    return !ec;
}

}  // namespace qv::channel
