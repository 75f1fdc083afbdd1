// Where the relay endpoint comes from: the environment variable QUORVANE_RELAY when it is set,
// else the user's own configuration file ($XDG_CONFIG_HOME/quorvane/quorvane.conf, by default
// ~/.config/quorvane/quorvane.conf), else the system's (/etc/quorvane/quorvane.conf, shipped with
// the package), else nothing (the default endpoint). The files hold "relay = host:port" lines;
// blank lines and lines starting with "#" are skipped, the last "relay" line counts. Read on
// every call, so a changed file applies to the next invite. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::channel {

inline constexpr const char* kSystemConfig = "/etc/quorvane/quorvane.conf";

// The value of the last "relay" line of a configuration text, trimmed; nothing without one.
std::optional<std::string> relay_from_config(std::string_view text);

// The user's configuration file (nothing when neither XDG_CONFIG_HOME nor HOME is an absolute
// path).
std::optional<std::filesystem::path> user_config();

// The relay setting as described above; nothing: the default endpoint.
std::optional<std::string> relay_setting();

// Writes `endpoint` as the user's relay setting (the file's other lines kept), creating its
// folder; false when it cannot be written.
bool save_user_relay(std::string_view endpoint);

}  // namespace qv::channel
