#include "core/src/clipboard/messages.h"

#include <algorithm>

namespace qv::clipboard {
namespace {

constexpr std::string_view kHead = "CLIP ";
constexpr std::string_view kTextHead = "CLIP TEXT ";

// Decimal digits only, within 64 bits.
std::optional<uint64_t> digits(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string_view as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool clipboard_message(std::span<const std::byte> message) {
    return as_text(message).starts_with(kHead);
}

std::optional<Message> parse(std::span<const std::byte> bytes) {
    const std::string_view m = as_text(bytes);
    if (m == "CLIP ON") return Message{Message::Kind::on, 0, 0, {}};
    if (m == "CLIP OFF") return Message{Message::Kind::off, 0, 0, {}};
    if (m == "CLIP NONE") return Message{Message::Kind::none, 0, 0, {}};
    if (!m.starts_with(kTextHead)) return std::nullopt;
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
