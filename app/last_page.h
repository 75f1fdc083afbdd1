// The page the window showed last, kept for the next start in the session folder
// ($HOME/.local/state/quorvane/page): the page's name on one line. Only the three pages' names
// are taken back; anything else opens the customer's page. Callable from the window's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::app {

inline constexpr std::string_view kPageFile = "page";

// The page named by the text of the file, or nothing.
std::optional<std::string_view> page_of(std::string_view text);

// The page kept under `home`, or nothing.
std::optional<std::string> remembered_page(const char* home);

// Keeps `page` under `home` when the session folder is there (QVCore makes it, with its modes);
// a link in place of the file is not followed. Gives whether it was kept.
bool remember_page(const char* home, std::string_view page);

}  // namespace qv::app
