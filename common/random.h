// random: 16 bytes of /dev/urandom taken as one unsigned 128-bit number in the machine's byte
// order. The source of PINs, codes, tokens, generations, rooms, session numbers and keys.
// Thread-safe. A device that cannot be opened or read stops the process: nothing may go on without
// randomness.
#pragma once

#include <array>
#include <cstddef>

#include "common/u128.h"

namespace qv {

u128 random();

// 32 bytes from two draws.
std::array<std::byte, 32> random_key();

}  // namespace qv
