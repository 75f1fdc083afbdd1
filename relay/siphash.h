// SipHash-2-4: a keyed 64-bit hash. The relay keys it with fresh random bytes at start, so room
// numbers chosen by a client cannot crowd one bucket of the room table, and the short tag shown
// in the session lines cannot be turned back into a room number. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/random.h"

namespace relay {

struct HashKey {
    uint64_t k0 = 0, k1 = 0;
};

HashKey random_hash_key();
uint64_t siphash(const HashKey& key, std::span<const std::byte> data);
// The hash of a 128-bit number taken as 16 big-endian bytes.
uint64_t siphash(const HashKey& key, qv::u128 value);

// Eight hex digits naming a room in the operator's lines.
std::string room_tag(const HashKey& key, qv::u128 room);

}  // namespace relay
