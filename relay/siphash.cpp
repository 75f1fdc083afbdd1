/*
 * Folds a message into four 64-bit words, one 8-byte block at a time, and reduces them to a single
 * 64-bit hash. The overload for a 128-bit number lays the number out as bytes and calls the byte
 * version, and the room tag is the upper half of that hash. Hashes can be compared only when made
 * with the same key.
 */
#include "relay/siphash.h"

#include <array>
#include <cstdio>

namespace relay {
namespace {

constexpr uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct State {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

uint64_t load_le(const std::byte* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

HashKey random_hash_key() {
    qv::u128 r = qv::random();
    return {static_cast<uint64_t>(r), static_cast<uint64_t>(r >> 64)};
}

uint64_t siphash(const HashKey& key, std::span<const std::byte> data) {
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
            key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    size_t whole = data.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) s.absorb(load_le(data.data() + i, 8));
    // The closing block holds the length modulo 256 in its top byte and the 0 to 7 left-over bytes
    // below it. Sixteen bytes give whole = 16 and nothing left over, so this third block is 0x10
    // << 56.
    uint64_t last = static_cast<uint64_t>(data.size() & 0xff) << 56;
    last |= load_le(data.data() + whole, data.size() - whole);
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash(const HashKey& key, qv::u128 value) {
    std::array<std::byte, 16> bytes;
    for (size_t i = bytes.size(); i-- > 0;) {
        bytes[i] = static_cast<std::byte>(static_cast<uint8_t>(value));
        value >>= 8;
    }
    return siphash(key, bytes);
}

std::string room_tag(const HashKey& key, qv::u128 room) {
    // Eight digits and the null: the shift leaves 32 bits.
    char out[9];
    std::snprintf(out, sizeof out, "%08x", static_cast<unsigned>(siphash(key, room) >> 32));
    return out;
}

}  // namespace relay
