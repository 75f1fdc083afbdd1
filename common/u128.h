// u128: the unsigned 128-bit number that carries rooms, generations, session numbers and ids, and
// its text forms. Pure; every function is safe from any thread.
#pragma once

#include <string>

namespace qv {

__extension__ typedef unsigned __int128 u128;

// `value` modulo 10^digits, in decimal with leading zeros.
std::string decimal_digits(u128 value, int digits);
// `value` as 32 lower-case hex digits with leading zeros.
std::string hex32(u128 value);
// Decimal text of a 128-bit number.
std::string to_decimal(u128 value);

}  // namespace qv
