// u128: the unsigned 128-bit number that carries rooms, generations, session numbers and ids, and
// its text forms. Pure; every function is safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace qv {

__extension__ typedef unsigned __int128 u128;

// `value` modulo 10^digits, in decimal with leading zeros.
std::string decimal_digits(u128 value, int digits);
// `value` as 32 lower-case hex digits with leading zeros.
std::string hex32(u128 value);
// Decimal text of a 128-bit number.
std::string to_decimal(u128 value);

// The 16 bytes of `value`, most significant first, and back.
std::array<std::byte, 16> u128_bytes(u128 value);
u128 u128_from_bytes(std::span<const std::byte, 16> bytes);

}  // namespace qv
