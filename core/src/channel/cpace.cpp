#include "core/src/channel/cpace.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qv::channel::cpace {
namespace {

// The group's domain-separation identifier, and the label of the key derived from it.
constexpr std::string_view kDsi = "CPaceRistretto255";
constexpr std::string_view kIskLabel = "CPaceRistretto255_ISK";
// SHA-512's input block: the DSI, the code and the zero padding fill at least the first one, so
// that the work done on the code's block does not depend on the code's length.
constexpr size_t kHashBlock = 128;
// A LEB128 length of a size_t takes at most ten bytes.
constexpr size_t kMaxLenBytes = 10;

static_assert(kPointLen == crypto_core_ristretto255_BYTES);
static_assert(kScalarLen == crypto_core_ristretto255_SCALARBYTES);
static_assert(kIskLen == crypto_hash_sha512_BYTES);
static_assert(crypto_core_ristretto255_HASHBYTES == crypto_hash_sha512_BYTES);

const unsigned char* u8(const std::byte* p) {
    return reinterpret_cast<const unsigned char*>(p);
}
unsigned char* u8(std::byte* p) {
    return reinterpret_cast<unsigned char*>(p);
}

void start_library() {
    static const bool started = sodium_init() >= 0;
    if (!started) {
        // Only a missing system random source makes this fail; no share can be made without it.
        std::fprintf(stderr, "QVCore: libsodium failed to start\n");
        std::abort();
    }
}

// The LEB128 encoding of `n` into `out`; gives its length.
size_t leb128(size_t n, unsigned char (&out)[kMaxLenBytes]) {
    size_t len = 0;
    do {
        out[len] = static_cast<unsigned char>(n & 0x7f);
        n >>= 7;
        if (n != 0) out[len] |= 0x80;
        ++len;
    } while (n != 0);
    return len;
}

size_t prepended_len(size_t n) {
    unsigned char scratch[kMaxLenBytes];
    return leb128(n, scratch) + n;
}

// SHA-512 fed one length-prefixed field at a time, so the fields are never copied together; the
// state, which holds the last partial block, is wiped when dropped.
class Hasher {
  public:
    Hasher() { crypto_hash_sha512_init(&state_); }
    ~Hasher() { sodium_memzero(&state_, sizeof state_); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    // prepend_len(field): its LEB128 length, then the field.
    void field(std::span<const std::byte> b) {
        unsigned char len[kMaxLenBytes];
        crypto_hash_sha512_update(&state_, len, leb128(b.size(), len));
        crypto_hash_sha512_update(&state_, u8(b.data()), b.size());
    }
    void field(std::string_view s) { field(std::as_bytes(std::span(s))); }
    // prepend_len(zero_bytes(n)).
    void zero_field(size_t n) {
        unsigned char len[kMaxLenBytes];
        crypto_hash_sha512_update(&state_, len, leb128(n, len));
        static constexpr unsigned char zeros[kHashBlock] = {};
        for (size_t done = 0; done < n;) {
            size_t step = std::min(n - done, sizeof zeros);
            crypto_hash_sha512_update(&state_, zeros, step);
            done += step;
        }
    }
    void finish(std::span<std::byte, crypto_hash_sha512_BYTES> out) {
        crypto_hash_sha512_final(&state_, u8(out.data()));
    }

  private:
    crypto_hash_sha512_state state_;
};

}  // namespace

void wipe(std::span<std::byte> secret) {
    sodium_memzero(secret.data(), secret.size());
}

Point generator(std::span<const std::byte> prs, std::span<const std::byte> ci,
                std::span<const std::byte> sid) {
    start_library();
    // lv_cat(DSI, PRS, zero_bytes(len_zpad), CI, sid); the padding's own length byte is the 1.
    const size_t head = prepended_len(kDsi.size()) + prepended_len(prs.size()) + 1;
    const size_t zpad = head < kHashBlock ? kHashBlock - head : 0;
    Hasher h;
    h.field(kDsi);
    h.field(prs);
    h.zero_field(zpad);
    h.field(ci);
    h.field(sid);
    std::array<std::byte, crypto_core_ristretto255_HASHBYTES> digest;
    h.finish(digest);
    Point g;
    crypto_core_ristretto255_from_hash(u8(g.data()), u8(digest.data()));
    wipe(digest);
    return g;
}

qv::Result<Share> share(const Point& g, const std::optional<Scalar>& fixed) {
    start_library();
    Share s;
    if (fixed) {
        std::array<std::byte, crypto_core_ristretto255_NONREDUCEDSCALARBYTES> wide{};
        std::copy(fixed->begin(), fixed->end(), wide.begin());
        crypto_core_ristretto255_scalar_reduce(u8(s.y.data()), u8(wide.data()));
        wipe(wide);
    } else {
        crypto_core_ristretto255_scalar_random(u8(s.y.data()));
    }
    // Fails on an invalid encoding of g and on the identity as the result.
    if (crypto_scalarmult_ristretto255(u8(s.Y.data()), u8(s.y.data()), u8(g.data())) != 0) {
        return qv::errc::invalid_data;
    }
    return s;
}

qv::Result<Isk> isk(const Share& mine, const Point& theirs, Role role,
                    std::span<const std::byte> ada, std::span<const std::byte> adb,
                    std::span<const std::byte> sid) {
    start_library();
    // Every return names `out`, so the compiler builds it in the caller's place and the key is
    // never copied through this frame.
    qv::Result<Isk> out = Isk{};
    Point k;
    // Fails on an invalid encoding of theirs and on K the identity; ristretto255 has no points of
    // small order, so K is the identity only when theirs is (y is never zero).
    if (crypto_scalarmult_ristretto255(u8(k.data()), u8(mine.y.data()), u8(theirs.data())) != 0) {
        wipe(k);
        out = qv::errc::invalid_data;
        return out;
    }
    const Point& ya = role == Role::initiator ? mine.Y : theirs;
    const Point& yb = role == Role::initiator ? theirs : mine.Y;
    // lv_cat(DSI || "_ISK", sid, K) || lv_cat(Ya, ADa) || lv_cat(Yb, ADb).
    Hasher h;
    h.field(kIskLabel);
    h.field(sid);
    h.field(k);
    h.field(ya);
    h.field(ada);
    h.field(yb);
    h.field(adb);
    wipe(k);
    h.finish(*out);
    return out;
}

}  // namespace qv::channel::cpace
