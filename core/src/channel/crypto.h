// The primitives of the Noise suite 25519_ChaChaPoly_BLAKE2s over OpenSSL 3 libcrypto: BLAKE2s-256,
// HMAC-BLAKE2s and its HKDF, ChaCha20-Poly1305 with the Noise nonce layout, X25519.
// Stateless apart from the objects declared here; every function may be called from any thread.
// Secret<N> and KeyPair wipe what they hold when dropped.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/result.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_pkey_st EVP_PKEY;

namespace qv::channel::crypto {

inline constexpr size_t kHashLen = 32;   // BLAKE2s-256
inline constexpr size_t kBlockLen = 64;  // BLAKE2s block, the HMAC pad length
inline constexpr size_t kKeyLen = 32;    // ChaCha20-Poly1305 key
inline constexpr size_t kTagLen = 16;    // Poly1305 tag
inline constexpr size_t kDhLen = 32;     // X25519 public key and shared secret

using Bytes = std::span<const std::byte>;

// N secret bytes, wiped on destruction (copies wipe their own).
template <size_t N>
struct Secret {
    std::array<std::byte, N> bytes{};
    Secret() = default;
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { wipe(); }
    void wipe() { OPENSSL_cleanse(bytes.data(), N); }
    std::byte* data() { return bytes.data(); }
    const std::byte* data() const { return bytes.data(); }
    std::span<const std::byte, N> view() const { return bytes; }
};

using Hash = std::array<std::byte, kHashLen>;

// BLAKE2s-256 of the concatenation of `a` and `b`.
Hash hash(Bytes a, Bytes b = {});

// HMAC-BLAKE2s of the concatenation of `a` and `b` under `key` (at most kBlockLen bytes).
Secret<kHashLen> hmac(Bytes key, Bytes a, Bytes b = {});

// Noise's HKDF with two or three outputs (the third empty when `three` is false).
struct HkdfOut {
    Secret<kHashLen> first, second, third;
};
HkdfOut hkdf(Bytes chaining_key, Bytes input_key_material, bool three);

// ChaCha20-Poly1305 with a 32-byte key and the 96-bit nonce of 32 zero bits followed by the
// 64-bit counter in little-endian order. Keeps one OpenSSL context between calls, keyed on first
// use in a direction and then given only the next nonce; forget_key() must be called whenever the
// key its caller passes changes. A copy starts with a fresh context. One thread at a time.
class Aead {
  public:
    Aead() = default;
    Aead(const Aead&) {}
    Aead& operator=(const Aead&) {
        forget_key();
        return *this;
    }
    ~Aead();

    void forget_key() { mode_ = Mode::none; }

    // Encrypts `plaintext` into `out` (plaintext.size() + kTagLen bytes; may alias plaintext).
    bool seal(const Secret<kKeyLen>& key, uint64_t nonce, Bytes ad, Bytes plaintext,
              std::span<std::byte> out);
    // Decrypts and authenticates `ciphertext` (at least kTagLen bytes) into `out`
    // (ciphertext.size() - kTagLen bytes; may alias ciphertext). False on a bad tag.
    bool open(const Secret<kKeyLen>& key, uint64_t nonce, Bytes ad, Bytes ciphertext,
              std::span<std::byte> out);

  private:
    enum class Mode { none, seal, open };
    bool init(const Secret<kKeyLen>& key, uint64_t nonce, Mode mode);
    struct Free {
        void operator()(EVP_CIPHER_CTX* c) const;
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
    Mode mode_ = Mode::none;
};

// An X25519 key pair. The private half stays inside OpenSSL, which wipes it when freed.
class KeyPair {
  public:
    // A fresh pair from OpenSSL's random generator (seeded from the system's random source).
    static qv::Result<KeyPair> generate();
    // The pair of a given private key (tests use fixed keys).
    static qv::Result<KeyPair> from_private(std::span<const std::byte, kDhLen> private_key);

    const std::array<std::byte, kDhLen>& public_key() const { return public_; }
    // The shared secret with `peer_public`; fails on a low-order point (all-zero secret).
    qv::Result<Secret<kDhLen>> dh(std::span<const std::byte, kDhLen> peer_public) const;

  private:
    struct Free {
        void operator()(EVP_PKEY* k) const;
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
    std::array<std::byte, kDhLen> public_{};
};

}  // namespace qv::channel::crypto
