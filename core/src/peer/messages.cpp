#include "core/src/peer/messages.h"

namespace qv::peer {

bool request_word(std::string_view w) {
    return w == "CHECK" || w == "SUMMARY" || w == "POWER" || w == "PRINT";
}

std::optional<qv::u128> parse_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 39) return std::nullopt;
    qv::u128 value = 0;
    const qv::u128 max = ~qv::u128(0);
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<unsigned>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Message classify(std::string_view m) {
    using Kind = Message::Kind;
    if (m == "PING") return {Kind::ping, {}, 0};
    if (m.size() < 2) return {};
    std::string_view head = m.substr(0, 2), rest = m.substr(2);
    if (head == "Q ") return request_word(rest) ? Message{Kind::request, rest, 0} : Message{};
    if (head == "R ") return {Kind::result, rest, 0};
    if (head == "D ") {
        size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) return {};
        auto id = parse_id(rest.substr(0, blank));
        if (!id) return {};
        return {Kind::desktop, rest.substr(blank + 1), *id};
    }
    return {};
}

}  // namespace qv::peer
