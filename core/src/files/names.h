// files::names: where a received file goes and under which name. The name a sender offers is
// outside input: it never chooses a folder, never hides the file or disguises its extension, and
// never replaces a file that is already there. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::files {

// Bytes of a saved name at most, before a " (n)" suffix: well inside the 255 of Linux
// file systems.
inline constexpr size_t kMaxName = 200;
// Bytes of an offered name at most, as the other computer may send it.
inline constexpr size_t kMaxOfferedName = 1000;

// The name a received file is saved under, from the name the sender offered: only its last
// path part (after the last "/" or "\"); control characters and the marks that reverse the
// direction of text (U+202E in "report<U+202E>txt.exe") become "_"; leading dots and spaces and
// trailing spaces and dots go; an over-long name is cut at a character boundary, its extension
// kept. Nothing for a name that is not UTF-8, longer than kMaxOfferedName, or empty once made safe
// ("..", "...").
std::optional<std::string> safe_name(std::string_view offered);

// The n-th choice of a name already taken: "report.txt", then "report (2).txt", "report (3).txt";
// "archive.tar.gz" keeps ".gz" as its extension, a name without one gets the number at the end.
std::string numbered(std::string_view name, int n);

// The download folder of a user whose home is `home`: the XDG_DOWNLOAD_DIR line of
// `user_dirs` (the text of ~/.config/user-dirs.dirs, "$HOME/…" or an absolute path), else
// home/Downloads. A line naming home itself, or a relative path, is ignored as xdg-user-dirs
// ignores it.
std::filesystem::path download_folder(std::string_view user_dirs,
                                      const std::filesystem::path& home);

// This user's download folder, from $XDG_CONFIG_HOME (or ~/.config)/user-dirs.dirs and $HOME.
// Nothing without a home.
std::optional<std::filesystem::path> user_download_folder();

}  // namespace qv::files
