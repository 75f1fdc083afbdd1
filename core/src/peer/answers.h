// The answers carried by "R " messages: which words a request may be answered with and the result
// text this computer stores for them (both the macOS and the Windows agents' formats). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::peer {

// The result text for `answer` (the text after "R ") to the request `word`, or nothing when the
// answer is not allowed for it (a protocol error).
std::optional<std::string> result_text(std::string_view word, std::string_view answer);

}  // namespace qv::peer
