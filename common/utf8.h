// UTF-8 helpers: strict validation (no overlongs, no surrogates, nothing past U+10FFFF) and
// trimming of Unicode white space. Pure functions.
#pragma once

#include <string_view>

namespace qv::utf8 {

bool valid(std::string_view s);
// Removes Unicode white space (White_Space property) from both ends; `s` must be valid UTF-8.
std::string_view trim(std::string_view s);

}  // namespace qv::utf8
