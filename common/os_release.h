// What /etc/os-release says of the system: its fields read as the shell would (quotes taken off,
// a later assignment wins) and the name people know the system by ("Debian GNU/Linux 12").
// The reader is pure; system_name reads the file on every call. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::os_release {

// The value of FIELD ("NAME", "VERSION_ID", …) in an os-release text, or nothing.
std::optional<std::string> field(std::string_view text, std::string_view name);

// NAME and VERSION_ID joined by a blank ("Debian GNU/Linux 12"), NAME alone without a version;
// PRETTY_NAME when NAME is missing; nothing when the text names no system.
std::optional<std::string> system_name_of(std::string_view text);

// The text of /etc/os-release, or of /usr/lib/os-release where there is none.
std::optional<std::string> text();

// system_name_of text(), else "Linux".
std::string system_name();

}  // namespace qv::os_release
