// The messages between two computers of a session: "PING", "Q WORD", "R ANSWER", "D ID BODY".
// Built here and told apart here before anything acts on them. Pure; the session loop acts on
// the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/random.h"

namespace qv::peer {

struct Message {
    enum class Kind { ping, request, result, desktop, invalid };
    Kind kind = Kind::invalid;
    std::string_view text;  // request: the word; result: the answer; desktop: the body
    qv::u128 id = 0;        // desktop: the session number
};

Message classify(std::string_view message);

inline constexpr std::string_view kPing = "PING";
std::string request_message(std::string_view word);               // "Q WORD"
std::string result_message(std::string_view answer);              // "R ANSWER"
std::string desktop_message(qv::u128 id, std::string_view body);  // "D ID BODY"

// A desktop session number as received: decimal digits (one leading "+" tolerated), 128 bits.
std::optional<qv::u128> parse_id(std::string_view text);

bool request_word(std::string_view word);

}  // namespace qv::peer
