// Unsigned decimal numbers as the programs exchange them: ASCII digits, optionally one leading
// "+", nothing else, no overflow of the type read. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// An unsigned number of type T (an unsigned integer type, 128 bits included) of at most
// `max_digits` digits.
template <class T>
std::optional<T> parse_unsigned(std::string_view text, size_t max_digits = SIZE_MAX) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    const T max = static_cast<T>(~T(0));
    T value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<T>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

inline std::optional<uint64_t> parse_u64(std::string_view text) {
    return parse_unsigned<uint64_t>(text);
}

}  // namespace qv
