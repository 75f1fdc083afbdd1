// Words of a command's output or of a message: split at ASCII white space (blank, tab, LF, CR,
// VT, FF), empty words left out. Pure.
#pragma once

#include <string_view>
#include <vector>

namespace qv {

std::vector<std::string_view> split_words(std::string_view text);

}  // namespace qv
