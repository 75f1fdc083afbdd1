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

// The same in a protocol-2 session, where the answers name the other computer's system as it
// announced it (`system`; empty when it told none) instead of the fixed macOS words: the link
// check is answered "READY" and stored as "READY " and the system's name, a macOS-form summary
// is stored with the system's name in place of "macOS" and its version.
std::optional<std::string> result_text2(std::string_view word, std::string_view answer,
                                        std::string_view system);

// The answer of a request whose consent dialog the customer left unanswered.
inline constexpr std::string_view kNotConfirmed = "NOT_CONFIRMED";

// What this computer sends for its agent's `answer` in a session of `protocol`: a consent left
// unanswered is told as such in protocol 2; the first protocol's peers expect it as a refusal.
std::string wire_answer(std::string answer, int protocol);

// The answer this computer gives to a link check in a protocol-2 session.
inline constexpr std::string_view kReady2 = "READY";

}  // namespace qv::peer
