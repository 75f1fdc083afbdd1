/*
 * Wraps libcrypto for the channel: hashing, HMAC and the key derivation chained from it, an
 * authenticated cipher that keeps its context between messages, and X25519 key agreement. A
 * failure in the hash or HMAC ends the process, while the cipher and the key pair functions clear
 * OpenSSL's error queue and report failure to their caller. Fetched algorithms are kept in static
 * locals and the HMAC template per thread, so the costly set-up happens on first use. Nonces come
 * from the caller, and nothing here counts them or notices one used twice.
 */
#include "core/src/channel/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::channel::crypto {
namespace {

const unsigned char* u8(const std::byte* p) {
    return reinterpret_cast<const unsigned char*>(p);
}
unsigned char* u8(std::byte* p) {
    return reinterpret_cast<unsigned char*>(p);
}

// The library is started without reading the system's OpenSSL configuration: the algorithms here
// are fixed, and reading and applying that file would be most of a short-lived client's run
// (QVCore --pair-local). Every entry point below calls this before its first OpenSSL call.
void start_library() {
    // The static's initialiser runs once, even when several threads arrive together. OpenSSL's own
    // implicit start-up would load the configuration file, so this has to come first to have an
    // effect.
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    (void)started;
}

// Algorithms are fetched once per process; OpenSSL's fetched objects are safe to share.
const EVP_MD* blake2s() {
    start_library();
    // A failed fetch is kept as well: the null stays for the life of the process, and hash() then
    // ends in broken().
    static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
    return md;
}

const EVP_CIPHER* chacha20_poly1305() {
    start_library();
    // A null from a failed fetch is never retried; Aead::init() tests for it, so seal() and open()
    // then return false.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

// One HMAC-BLAKE2s context per thread with the digest set; every use works on a duplicate, which
// is freed (and so wiped) right after.
class HmacTemplate {
  public:
    // Any failure here leaves ctx_ null, which hmac() takes as a failed primitive.
    HmacTemplate() {
        start_library();
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac == nullptr) return;
        ctx_ = EVP_MAC_CTX_new(mac);
        // The context holds its own reference to the algorithm, so this one can be dropped at
        // once.
        EVP_MAC_free(mac);
        // A writable array because the parameter constructor takes a non-const pointer; the length
        // 0 given with it makes OpenSSL measure the string itself.
        char digest[] = "BLAKE2S-256";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        if (ctx_ != nullptr && EVP_MAC_CTX_set_params(ctx_, params) != 1) {
            EVP_MAC_CTX_free(ctx_);
            ctx_ = nullptr;
        }
    }
    ~HmacTemplate() { EVP_MAC_CTX_free(ctx_); }
    EVP_MAC_CTX* get() const { return ctx_; }

  private:
    EVP_MAC_CTX* ctx_ = nullptr;
};

[[noreturn]] void broken(const char* what) {
    // The primitives cannot fail on valid input; a failure means libcrypto itself is unusable.
    ERR_print_errors_fp(stderr);
    std::fprintf(stderr, "QVCore: libcrypto failed in %s\n", what);
    std::abort();
}

// Four zero bytes, then the counter with its lowest byte first: n = 0x0102 gives 00 00 00 00 02 01
// 00 00 00 00 00 00.
void nonce_bytes(uint64_t n, unsigned char out[12]) {
    std::memset(out, 0, 4);
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<unsigned char>(n >> (8 * i));
}

}  // namespace

// The two parts are fed one after the other with no separator, so ("ab", "c") and ("a", "bc") give
// the same hash; callers that need them told apart must fix the lengths.
Hash hash(Bytes a, Bytes b) {
    Hash out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned len = 0;
    // The chain stops at the first step that fails, and the context is freed on either outcome
    // before the result is judged.
    bool ok = ctx != nullptr && EVP_DigestInit_ex2(ctx, blake2s(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
              EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, u8(out.data()), &len) == 1 && len == kHashLen;
    EVP_MD_CTX_free(ctx);
    if (!ok) broken("BLAKE2s");
    return out;
}

Secret<kHashLen> hmac(Bytes key, Bytes a, Bytes b) {
    // Built on a thread's first call and kept until the thread ends; duplicating it spares each
    // call the fetch and the digest set-up.
    thread_local HmacTemplate tmpl;
    Secret<kHashLen> out;
    EVP_MAC_CTX* ctx = tmpl.get() ? EVP_MAC_CTX_dup(tmpl.get()) : nullptr;
    size_t len = 0;
    // A key longer than one block (64 bytes) is not shortened by hashing but ends in broken(), so
    // the length is a precondition for callers and not an error they can handle.
    bool ok = ctx != nullptr && key.size() <= kBlockLen &&
              EVP_MAC_init(ctx, u8(key.data()), key.size(), nullptr) == 1 &&
              EVP_MAC_update(ctx, u8(a.data()), a.size()) == 1 &&
              EVP_MAC_update(ctx, u8(b.data()), b.size()) == 1 &&
              EVP_MAC_final(ctx, u8(out.data()), &len, kHashLen) == 1 && len == kHashLen;
    EVP_MAC_CTX_free(ctx);
    if (!ok) broken("HMAC-BLAKE2s");
    return out;
}

// The first HMAC condenses both inputs into a temporary key. Each output is then an HMAC under
// that key over the previous output followed by a counter byte: first = H(1), second = H(first,
// 2), third = H(second, 3). The order of the calls is therefore fixed. The temporary key is wiped
// when its Secret goes out of scope.
HkdfOut hkdf(Bytes chaining_key, Bytes input_key_material, bool three) {
    static constexpr std::byte one[] = {std::byte{1}};
    static constexpr std::byte two[] = {std::byte{2}};
    static constexpr std::byte three_b[] = {std::byte{3}};
    Secret<kHashLen> temp = hmac(chaining_key, input_key_material);
    HkdfOut out;
    out.first = hmac(temp.view(), one);
    out.second = hmac(temp.view(), out.first.view(), two);
    // When skipped, third keeps the zero bytes it was initialised with and must not be used as a
    // key.
    if (three) out.third = hmac(temp.view(), out.second.view(), three_b);
    return out;
}

void Aead::Free::operator()(EVP_CIPHER_CTX* c) const {
    EVP_CIPHER_CTX_free(c);
}

Aead::~Aead() = default;

// Readies the context for one message. mode_ records the direction the context is keyed for; when
// it matches, `key` is not looked at, so a changed key without forget_key() would go on using the
// old one. Changing direction on the same object installs the key again each time.
bool Aead::init(const Secret<kKeyLen>& key, uint64_t nonce, Mode mode) {
    if (!ctx_) ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_ || chacha20_poly1305() == nullptr) return false;
    unsigned char iv[12];
    nonce_bytes(nonce, iv);
    int enc = mode == Mode::seal ? 1 : 0;
    // The key schedule is set once per key and direction; later messages only bring a nonce,
    // which also resets the authenticator.
    bool ok = mode_ == mode
                  ? EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, iv, enc, nullptr) == 1
                  : EVP_CipherInit_ex2(ctx_.get(), chacha20_poly1305(), u8(key.data()), iv, enc,
                                       nullptr) == 1;
    // After a failure the context's state is unknown, so the next call must install the key
    // afresh.
    mode_ = ok ? mode : Mode::none;
    return ok;
}

bool Aead::seal(const Secret<kKeyLen>& key, uint64_t nonce, Bytes ad, Bytes plaintext,
                std::span<std::byte> out) {
    // The output size must match exactly: 100 bytes of plaintext need 116 of output. The upper
    // limit exists because OpenSSL takes lengths as int.
    if (out.size() != plaintext.size() + kTagLen || plaintext.size() > INT32_MAX) return false;
    if (!init(key, nonce, Mode::seal)) {
        ERR_clear_error();
        return false;
    }
    EVP_CIPHER_CTX* c = ctx_.get();
    int len = 0;
    // A null output marks the input as associated data, which has to go in before the plaintext.
    // Empty parts are skipped, so an empty message yields the tag alone. The tag can be fetched
    // only after the final step.
    bool ok = (ad.empty() || EVP_EncryptUpdate(c, nullptr, &len, u8(ad.data()),
                                               static_cast<int>(ad.size())) == 1) &&
              (plaintext.empty() || EVP_EncryptUpdate(c, u8(out.data()), &len, u8(plaintext.data()),
                                                      static_cast<int>(plaintext.size())) == 1) &&
              EVP_EncryptFinal_ex(c, u8(out.data()) + plaintext.size(), &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagLen,
                                  u8(out.data()) + plaintext.size()) == 1;
    if (!ok) {
        mode_ = Mode::none;
        ERR_clear_error();
    }
    return ok;
}

bool Aead::open(const Secret<kKeyLen>& key, uint64_t nonce, Bytes ad, Bytes ciphertext,
                std::span<std::byte> out) {
    // The minimum is tested first because the subtraction after it would wrap round for a shorter
    // input. Exactly 16 bytes is valid and decrypts to nothing.
    if (ciphertext.size() < kTagLen || out.size() != ciphertext.size() - kTagLen ||
        ciphertext.size() > INT32_MAX)
        return false;
    // The tag is copied first: `out` may alias the ciphertext.
    unsigned char tag[kTagLen];
    // The check above makes out.size() the length of the encrypted part, and so the offset of the
    // tag.
    std::memcpy(tag, ciphertext.data() + out.size(), kTagLen);
    if (!init(key, nonce, Mode::open)) {
        ERR_clear_error();
        return false;
    }
    EVP_CIPHER_CTX* c = ctx_.get();
    int len = 0;
    // Plaintext reaches `out` before it is authenticated; only the final step compares the tag,
    // which must be set by then. Callers may use `out` only when this returns true.
    bool ok = (ad.empty() || EVP_DecryptUpdate(c, nullptr, &len, u8(ad.data()),
                                               static_cast<int>(ad.size())) == 1) &&
              (out.empty() || EVP_DecryptUpdate(c, u8(out.data()), &len, u8(ciphertext.data()),
                                                static_cast<int>(out.size())) == 1) &&
              EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) == 1 &&
              EVP_DecryptFinal_ex(c, nullptr, &len) == 1;
    if (!ok) {
        // Nothing of a message that failed authentication is left behind.
        OPENSSL_cleanse(out.data(), out.size());
        mode_ = Mode::none;
        ERR_clear_error();
    }
    return ok;
}

void KeyPair::Free::operator()(EVP_PKEY* k) const {
    EVP_PKEY_free(k);
}

// Any 32 random bytes will do as a private key, since X25519 fixes the required bits when it uses
// them. The local copy is wiped on return.
qv::Result<KeyPair> KeyPair::generate() {
    start_library();
    Secret<kDhLen> priv;
    if (RAND_priv_bytes(u8(priv.data()), kDhLen) != 1) {
        ERR_clear_error();
        return qv::errc::invalid_data;
    }
    return from_private(priv.view());
}

qv::Result<KeyPair> KeyPair::from_private(std::span<const std::byte, kDhLen> private_key) {
    start_library();
    KeyPair pair;
    pair.key_.reset(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(private_key.data()), kDhLen));
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t len = kDhLen;
    if (!pair.key_ ||
        EVP_PKEY_get_raw_public_key(pair.key_.get(), u8(pair.public_.data()), &len) != 1 ||
        len != kDhLen) {
        ERR_clear_error();
        return qv::errc::invalid_data;
    }
    return pair;
}

qv::Result<Secret<kDhLen>> KeyPair::dh(std::span<const std::byte, kDhLen> peer_public) const {
    start_library();
    Secret<kDhLen> out;
    EVP_PKEY* peer =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u8(peer_public.data()), kDhLen);
    // A pair without a key, such as one moved from, gets no context and so fails below instead of
    // reaching OpenSSL with null.
    EVP_PKEY_CTX* ctx = key_ ? EVP_PKEY_CTX_new(key_.get(), nullptr) : nullptr;
    size_t len = kDhLen;
    bool ok = peer != nullptr && ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
              EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
              EVP_PKEY_derive(ctx, u8(out.data()), &len) == 1 && len == kDhLen;
    // Both frees accept null, so one clean-up serves every way the chain above can end.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    static constexpr std::array<std::byte, kDhLen> zero{};
    // An all-zero secret does not depend on our private key, so it is refused. The comparison
    // takes the same time wherever the bytes differ.
    if (ok && CRYPTO_memcmp(out.data(), zero.data(), kDhLen) == 0) ok = false;
    if (!ok) {
        ERR_clear_error();
        return qv::errc::invalid_data;
    }
    return out;
}

}  // namespace qv::channel::crypto
