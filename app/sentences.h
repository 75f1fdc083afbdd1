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

// The readable text of the final answer to the request `word` ("CHECK", "SUMMARY", "POWER",
// "PRINT"): a failure sentence, or the result put in words.
std::string result_text(std::string_view word, std::string_view answer);

}  // namespace qv::app
