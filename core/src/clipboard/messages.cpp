/*
 * Turns the shared clipboard's messages into a Message and back. parse() tries the fixed words
 * first, then a text part's header and bounds; the part it gives is a view into the caller's
 * bytes, which must outlive the result. text_messages() cuts a text into parts that parse()
 * accepts as long as the text is within kMaxText.
 */
#include "core/src/clipboard/messages.h"

#include <algorithm>

#include "common/net.h"
#include "common/number.h"

namespace qv::clipboard {
namespace {

constexpr std::string_view kHead = "CLIP ";
constexpr std::string_view kTextHead = "CLIP TEXT ";

// Decimal digits only, within 64 bits: no sign.
std::optional<uint64_t> digits(std::string_view text) {
    if (text.starts_with('+')) return std::nullopt;
    return qv::parse_unsigned<uint64_t>(text, 20);
}

}  // namespace

bool clipboard_message(std::span<const std::byte> message) {
    return qv::net::text(message).starts_with(kHead);
}

std::optional<Message> parse(std::span<const std::byte> bytes) {
    const std::string_view m = qv::net::text(bytes);
    if (m == "CLIP ON") return Message{Message::Kind::on, 0, 0, {}};
    if (m == "CLIP OFF") return Message{Message::Kind::off, 0, 0, {}};
    if (m == "CLIP NONE") return Message{Message::Kind::none, 0, 0, {}};
    if (!m.starts_with(kTextHead)) return std::nullopt;
    // The first newline ends the header, so newlines of the text itself stay in the part.
    const size_t end = m.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view fields = m.substr(kTextHead.size(), end - kTextHead.size());
    const size_t blank = fields.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto total = digits(fields.substr(0, blank));
    auto offset = digits(fields.substr(blank + 1));
    const std::string_view part = m.substr(end + 1);
    if (!total || !offset || *total == 0 || *total > kMaxText) return std::nullopt;
    if (part.empty() || part.size() > kPart) return std::nullopt;
    // The offset is compared first so that the subtraction cannot wrap. With total 5 and offset 3,
    // a part of 3 bytes is refused, as only 2 are left.
    if (*offset >= *total || part.size() > *total - *offset) return std::nullopt;
    return Message{Message::Kind::text, *total, *offset, part};
}

std::string on_message() {
    return "CLIP ON";
}
std::string off_message() {
    return "CLIP OFF";
}
std::string none_message() {
    return "CLIP NONE";
}

std::vector<std::string> text_messages(std::string_view text) {
    std::vector<std::string> out;
    // A text of 70000 bytes gives parts at 0, 32000 and 64000, the last of 6000 bytes; an empty
    // text gives none.
    for (size_t at = 0; at < text.size(); at += kPart) {
        const size_t n = std::min(kPart, text.size() - at);
        std::string m(kTextHead);
        m += std::to_string(text.size());
        m += ' ';
        m += std::to_string(at);
        m += '\n';
        m += text.substr(at, n);
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace qv::clipboard
