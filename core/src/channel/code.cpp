/*
 * Makes, prints and parses short codes, and derives from them the key exchange's password and the
 * relay's room number. Fixed-width padding gives both ends the same digits for the same code,
 * leading zeros included. format_code appends a check digit to the password's twelve digits, and
 * parse_code reverses this once the digits pass the check.
 */
#include "core/src/channel/code.h"

#include "common/random.h"
#include "common/utf8.h"
#include "core/src/channel/crypto.h"

namespace qv::channel {
namespace {

// The Damm algorithm's quasigroup of order 10: every single-digit error and every swap of two
// neighbouring digits changes the check digit.
constexpr uint8_t kDamm[10][10] = {
    {0, 3, 1, 7, 5, 9, 8, 6, 4, 2}, {7, 0, 9, 2, 1, 5, 4, 8, 6, 3}, {4, 2, 0, 6, 8, 7, 1, 3, 5, 9},
    {1, 7, 5, 0, 9, 8, 3, 4, 2, 6}, {6, 1, 2, 3, 0, 4, 5, 9, 7, 8}, {3, 6, 7, 4, 2, 0, 9, 5, 8, 1},
    {5, 8, 6, 9, 7, 2, 0, 1, 3, 4}, {8, 9, 4, 5, 3, 6, 2, 0, 1, 7}, {9, 4, 3, 8, 6, 1, 7, 2, 0, 5},
    {2, 5, 8, 1, 4, 3, 6, 7, 9, 0},
};

constexpr std::string_view kRoomLabel = "Quorvane/2/code room ";

// A number uniform below `bound` (rejection of the last partial range of a 64-bit draw).
uint64_t uniform_below(uint64_t bound) {
    // The limit is a multiple of `bound`, which must not be zero, so each remainder is equally
    // likely. For 10000, UINT64_MAX leaves 1615, and draws in those last 1616 values are repeated.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        auto v = static_cast<uint64_t>(qv::random());
        if (v < limit) return v % bound;
    }
}

std::string padded(uint64_t n, size_t width) {
    std::string s = std::to_string(n);
    // `n` must have at most `width` digits, or the subtraction wraps around. 42 at width 4 gives
    // "0042".
    return std::string(width - s.size(), '0') + s;
}

}  // namespace

char damm_digit(std::string_view digits) {
    uint8_t interim = 0;
    // Characters must be '0' to '9', since they index the table. "12" goes from 0 to 3 to 5,
    // giving '5'; running "125" ends at 0, which is how parse_code checks a full code.
    for (char c : digits) interim = kDamm[interim][c - '0'];
    return static_cast<char>('0' + interim);
}

Code fresh_code() {
    Code code;
    code.room = static_cast<uint16_t>(uniform_below(kCodeRooms));
    code.secret = static_cast<uint32_t>(uniform_below(kCodeSecrets));
    return code;
}

std::string code_password(const Code& code) {
    return padded(code.room, 4) + padded(code.secret, 8);
}

std::string format_code(const Code& code) {
    std::string d = code_password(code);
    d += damm_digit(d);
    return d.substr(0, 4) + ' ' + d.substr(4, 3) + ' ' + d.substr(7, 3) + ' ' + d.substr(10, 3);
}

std::optional<Code> parse_code(std::string_view text) {
    text = qv::utf8::trim(text);
    if (text.empty() || text.size() > kMaxCodeText) return std::nullopt;
    std::string digits;
    bool after_digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
            after_digit = true;
        } else if ((c == ' ' || c == '-') && after_digit) {
            after_digit = false;  // one separator between two digits
        } else {
            return std::nullopt;
        }
    }
    // after_digit is false here when the text ends in a separator, such as a trailing hyphen that
    // trimming leaves in place.
    if (!after_digit || digits.size() != kCodeDigits) return std::nullopt;
    if (damm_digit(digits) != '0') return std::nullopt;
    Code code;
    // The loop let only digits through and the count is fixed, so stoul cannot throw and both
    // values fit their fields.
    code.room = static_cast<uint16_t>(std::stoul(digits.substr(0, 4)));
    code.secret = static_cast<uint32_t>(std::stoul(digits.substr(4, 8)));
    return code;
}

// Both sides must hash exactly the same label to meet: room 7 is hashed as "0007". The secret
// stays out of it.
qv::u128 code_room(const Code& code) {
    std::string label = std::string(kRoomLabel) + padded(code.room, 4);
    auto h = crypto::hash(std::as_bytes(std::span(label.data(), label.size())));
    return qv::u128_from_bytes(std::span(h).first<16>());
}

}  // namespace qv::channel
