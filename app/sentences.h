// What the window says for an answer of the session program: one Italian sentence per failure
// word, and the readable form of a request's result (link check, summary, power figure, print
// outcome). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::app {

// The sentence for a failure word (whole text, exact case), or nothing when it is not one.
std::optional<std::string_view> failure_sentence(std::string_view word);

// The sentence for UNSUPPORTED, the answer of a computer that does not offer the request `word`.
std::string_view unsupported_sentence(std::string_view word);

// The readable text of the final answer to the request `word` ("CHECK", "SUMMARY", "POWER",
// "PRINT", "VIEW", "CONTROL"): a failure sentence, or the result put in words. `system_told`
// when the session's answers name the customer's own system (a session of the second invite
// forms). In a session of the first forms every customer answers in the words of one of the
// agents' formats, whose system need not be the customer's: no system is named from them, and
// of a summary's system only the version is shown.
std::string result_text(std::string_view word, std::string_view answer, bool system_told);

}  // namespace qv::app
