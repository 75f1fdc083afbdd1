/*
 * Builds the text forms two computers exchange and sorts a received one by its two-byte head; a
 * result's text or a desktop body is a view into the caller's message, which must outlive it.
 */
#include "core/src/peer/messages.h"

#include "common/number.h"
#include "common/requests.h"
#include "core/src/screen/messages.h"

namespace qv::peer {

bool request_word(std::string_view w) {
    return requests::polled(w);
}

std::optional<qv::u128> parse_id(std::string_view text) {
    return qv::parse_unsigned<qv::u128>(text, 39);  // 2^128 - 1 has 39 digits
}

std::string request_message(std::string_view word) {
    return std::string("Q ").append(word);
}

std::string result_message(std::string_view answer) {
    return std::string("R ").append(answer);
}

std::string desktop_message(qv::u128 id, std::string_view body) {
    return screen::messages::envelope(id, body);
}

Message classify(std::string_view m) {
    using Kind = Message::Kind;
    if (m == kPing) return {Kind::ping, {}, 0};
    // Shorter input has no whole head, and substr(2) below would throw on an empty one.
    if (m.size() < 2) return {};
    std::string_view head = m.substr(0, 2), rest = m.substr(2);
    if (head == "Q ") return request_word(rest) ? Message{Kind::request, rest, 0} : Message{};
    if (head == "R ") return {Kind::result, rest, 0};
    if (head == "D ") {
        // Only the first blank splits: "D 7 a b" gives id 7 and body "a b", "D 7 " an empty body,
        // and "D 7" is invalid.
        size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) return {};
        auto id = parse_id(rest.substr(0, blank));
        if (!id) return {};
        return {Kind::desktop, rest.substr(blank + 1), *id};
    }
    return {};
}

}  // namespace qv::peer
