// random: 16 bytes of /dev/urandom taken as one unsigned 128-bit number in the machine's byte
// order. The source of PINs, codes, tokens, generations, rooms, session numbers and keys.
// Thread-safe. A device that cannot be opened or read stops the process: nothing may go on without
// randomness.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

__extension__ typedef unsigned __int128 u128;

u128 random();

// `value` modulo 10^digits, in decimal with leading zeros.
std::string decimal_digits(u128 value, int digits);
// `value` as 32 lower-case hex digits with leading zeros.
std::string hex32(u128 value);
// Decimal text of a 128-bit number.
std::string to_decimal(u128 value);
// 32 bytes from two draws.
std::array<std::byte, 32> random_key();

}  // namespace qv
