/*
 * Converts 128-bit numbers to text and bytes by peeling off the lowest digit or byte and filling
 * the result from its end.
 */
#include "common/u128.h"

namespace qv {

std::string decimal_digits(u128 value, int digits) {
    std::string out(static_cast<size_t>(digits), '0');
    // Digits above the width are dropped and missing ones stay '0': with 3 digits, 1234 gives
    // "234" and 7 gives "007".
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return out;
}

std::array<std::byte, 16> u128_bytes(u128 value) {
    std::array<std::byte, 16> out{};
    // The test compares before it decrements, so the body sees 15 down to 0 and never a wrapped
    // index.
    for (size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<std::byte>(static_cast<uint8_t>(value));
        value >>= 8;
    }
    return out;
}

u128 u128_from_bytes(std::span<const std::byte, 16> bytes) {
    u128 value = 0;
    for (std::byte b : bytes) value = (value << 8) | static_cast<uint8_t>(b);
    return value;
}

std::string hex32(u128 value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 31; i >= 0; --i) {
        out[static_cast<size_t>(i)] = digits[static_cast<int>(value & 0xf)];
        value >>= 4;
    }
    return out;
}

std::string to_decimal(u128 value) {
    // The loop below would yield an empty string for zero.
    if (value == 0) return "0";
    std::string out;
    while (value != 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return out;
}

}  // namespace qv
