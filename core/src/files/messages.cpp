/*
 * Translates file transfer messages between text and TransferMessage. parse_transfer() reads the
 * prefix, the id and the word, checks that the word may come from that side, then reads the fields
 * its kind needs. encode_transfer() writes the same layout from the same word tables, but checks
 * neither direction nor ranges, so its caller must fill in a message that parse_transfer() will
 * take. No state is kept between calls.
 */
#include "core/src/files/messages.h"

#include <array>
#include <charconv>

#include "core/src/files/names.h"

namespace qv::files {
namespace {

using Kind = TransferMessage::Kind;

// A new kind needs a row here, a side in from_side() and a case in parse_transfer(); without the
// row it would be encoded with an empty word.
constexpr std::array<std::pair<Kind, std::string_view>, 9> kWords{{
    {Kind::offer, "OFFER"},
    {Kind::accept, "ACCEPT"},
    {Kind::refuse, "REFUSE"},
    {Kind::piece, "P"},
    {Kind::ack, "ACK"},
    {Kind::end, "END"},
    {Kind::done, "DONE"},
    {Kind::cancel, "CANCEL"},
    {Kind::fail, "FAIL"},
}};

constexpr std::array<std::pair<Failure, std::string_view>, 6> kFailures{{
    {Failure::disk_full, "disk-full"},
    {Failure::size, "size"},
    {Failure::digest, "digest"},
    {Failure::stalled, "stalled"},
    {Failure::io, "io"},
    {Failure::name, "name"},
}};

// Leading zeros are refused, so "0" passes and "007" does not. Twenty digits are the most a 64-bit
// value can have; a 20-digit number past the range fails in from_chars, and the check of the end
// refuses "12x".
std::optional<uint64_t> number(std::string_view text) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The next space-separated field of `rest`, taken off it.
std::string_view field(std::string_view& rest) {
    // Without a space the whole rest is the field and nothing remains. Two spaces in a row give an
    // empty field, which number() refuses.
    const size_t space = rest.find(' ');
    std::string_view f = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return f;
}

// Whether a kind may come from the receiver (`answer`) or from the sender.
bool from_side(Kind kind, bool answer) {
    switch (kind) {
        case Kind::offer:
        case Kind::piece:
        case Kind::end:
            return !answer;
        case Kind::accept:
        case Kind::refuse:
        case Kind::ack:
        case Kind::done:
            return answer;
        case Kind::cancel:
        case Kind::fail:
            return true;
    }
    return false;
}

}  // namespace

std::string_view failure_word(Failure f) {
    for (auto& [failure, word] : kFailures)
        if (failure == f) return word;
    // A failure without a row in kFailures is sent as a plain io failure rather than as an empty
    // word.
    return "io";
}

std::optional<Failure> failure_from_word(std::string_view word) {
    for (auto& [failure, w] : kFailures)
        if (w == word) return failure;
    return std::nullopt;
}

bool transfer_message(std::string_view message) {
    return message.starts_with("T ") || message.starts_with("TA ");
}

std::optional<TransferMessage> parse_transfer(std::string_view message) {
    if (!transfer_message(message)) return std::nullopt;
    TransferMessage m;
    m.answer = message.starts_with("TA ");
    std::string_view rest = message.substr(m.answer ? 3 : 2);
    auto id = number(field(rest));
    if (!id) return std::nullopt;
    m.id = *id;
    const std::string_view word = rest.empty() ? std::string_view() : field(rest);
    bool known = false;
    for (auto& [kind, w] : kWords)
        if (w == word) m.kind = kind, known = true;
    // The prefix fixes the side: "T 7 ACK 5" is refused because an ack is an answer and needs "TA
    // ". Until known is true, m.kind holds only its default.
    if (!known || !from_side(m.kind, m.answer)) return std::nullopt;
    switch (m.kind) {
        case Kind::offer: {
            auto size = number(field(rest));
            // The name is all that remains after the size, spaces included: "T 7 OFFER 1200 my
            // file.txt" gives id 7, size 1200 and the name "my file.txt".
            if (!size || *size > kMaxFileSize || rest.empty() || rest.size() > kMaxOfferedName)
                return std::nullopt;
            m.number = *size;
            m.name = std::string(rest);
            return m;
        }
        case Kind::piece:
        case Kind::ack: {
            auto n = number(field(rest));
            if (!n || !rest.empty()) return std::nullopt;
            // A piece's number must be 1 to kPieceLen, while an ack may carry any 64-bit number, 0
            // included.
            if (m.kind == Kind::piece && (*n == 0 || *n > kPieceLen)) return std::nullopt;
            m.number = *n;
            return m;
        }
        case Kind::end: {
            auto digest = digest_from_text(field(rest));
            if (!digest || !rest.empty()) return std::nullopt;
            m.digest = *digest;
            return m;
        }
        case Kind::fail: {
            auto failure = failure_from_word(field(rest));
            if (!failure || !rest.empty()) return std::nullopt;
            m.failure = *failure;
            return m;
        }
        case Kind::accept:
        case Kind::refuse:
        case Kind::done:
        case Kind::cancel:
            if (!rest.empty()) return std::nullopt;
            return m;
    }
    return std::nullopt;
}

std::string encode_transfer(const TransferMessage& m) {
    std::string_view word;
    for (auto& [kind, w] : kWords)
        if (kind == m.kind) word = w;
    std::string text = (m.answer ? "TA " : "T ") + std::to_string(m.id) + " " + std::string(word);
    switch (m.kind) {
        case Kind::offer:
            return text + " " + std::to_string(m.number) + " " + m.name;
        case Kind::piece:
        case Kind::ack:
            return text + " " + std::to_string(m.number);
        case Kind::end:
            return text + " " + digest_text(m.digest);
        case Kind::fail:
            return text + " " + std::string(failure_word(m.failure));
        // Accept, refuse, done and cancel carry no field, so the message ends with the word.
        default:
            return text;
    }
}

}  // namespace qv::files
