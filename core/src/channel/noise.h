// The Noise state machine for the handshake patterns NN, NNpsk0 and NNpsk2 over the suite
// 25519_ChaChaPoly_BLAKE2s: CipherState, SymmetricState and HandshakeState as the Noise framework
// (revision 34) defines them. The channel uses Noise_NNpsk0; the other two exist so that the
// published test vectors can check every token of the machine.
// Each object is used by one thread at a time. Keys, chaining keys and ephemeral private keys are
// wiped when their holder is dropped or when the handshake moves past them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/src/channel/crypto.h"

namespace qv::channel {

// The side of a handshake: the initiator writes the first message.
enum class Role { initiator, responder };

namespace noise {

inline constexpr size_t kKeyLen = crypto::kKeyLen;
inline constexpr size_t kHashLen = crypto::kHashLen;
inline constexpr size_t kDhLen = crypto::kDhLen;
inline constexpr size_t kTagLen = crypto::kTagLen;
inline constexpr size_t kPskLen = 32;
inline constexpr size_t kMaxMessage = 65535;  // any Noise message
// The last counter value is reserved: a cipher state whose nonce reaches it refuses to work.
inline constexpr uint64_t kNonceExhausted = UINT64_MAX;

using Bytes = std::span<const std::byte>;
using MutableBytes = std::span<std::byte>;

class CipherState {
  public:
    void initialize_key(std::span<const std::byte, kKeyLen> key);
    bool has_key() const { return has_key_; }
    void set_nonce(uint64_t n) { n_ = n; }
    uint64_t nonce() const { return n_; }

    // With a key: out = ciphertext of plaintext.size() + kTagLen bytes; without: a copy.
    // `out` must have exactly that size and may alias `plaintext`. Fails (invalid-data) when the
    // nonce is exhausted; the nonce advances only on success.
    qv::Result<void> encrypt_with_ad(Bytes ad, Bytes plaintext, MutableBytes out);
    // The inverse; `out` has ciphertext.size() - kTagLen bytes (or ciphertext.size() without a
    // key). A bad tag fails with invalid-data and leaves the nonce unchanged.
    qv::Result<void> decrypt_with_ad(Bytes ad, Bytes ciphertext, MutableBytes out);

    size_t overhead() const { return has_key_ ? kTagLen : 0; }

  private:
    crypto::Secret<kKeyLen> k_;
    uint64_t n_ = 0;
    bool has_key_ = false;
    crypto::Aead aead_;
};

class SymmetricState {
  public:
    explicit SymmetricState(std::string_view protocol_name);

    void mix_key(Bytes input_key_material);
    void mix_hash(Bytes data);
    void mix_key_and_hash(Bytes input_key_material);
    const crypto::Hash& handshake_hash() const { return h_; }
    size_t overhead() const { return cs_.overhead(); }
    qv::Result<void> encrypt_and_hash(Bytes plaintext, MutableBytes out);
    qv::Result<void> decrypt_and_hash(Bytes ciphertext, MutableBytes out);
    // The two transport cipher states: first for initiator to responder, second the other way.
    void split(CipherState& first, CipherState& second);

  private:
    CipherState cs_;
    crypto::Secret<kHashLen> ck_;
    crypto::Hash h_{};
};

// The transport cipher states of one side after a finished handshake.
struct Transport {
    CipherState send;
    CipherState recv;
};

class HandshakeState {
  public:
    // Builds the state for `protocol_name`, one of "Noise_NN_25519_ChaChaPoly_BLAKE2s",
    // "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s" and "Noise_NNpsk2_25519_ChaChaPoly_BLAKE2s".
    // `psk` must be kPskLen bytes for a psk pattern and empty otherwise. The ephemeral key is
    // drawn here from the system's random source (through OpenSSL), unless `fixed_ephemeral`
    // gives the private key (tests reproduce known transcripts with it). Anything else:
    // invalid-data.
    static qv::Result<HandshakeState> create(
        std::string_view protocol_name, Role role, Bytes prologue, Bytes psk,
        std::optional<std::array<std::byte, kDhLen>> fixed_ephemeral = std::nullopt);

    // The size of the next message with a payload of `payload_size` bytes.
    size_t message_size(size_t payload_size) const;

    // Writes the next handshake message carrying `payload` into `out`; gives its length.
    // Fails with invalid-data when it is not this side's turn, `out` is too small or a key
    // operation fails; the state is left as it was.
    qv::Result<size_t> write_message(Bytes payload, MutableBytes out);
    // Reads the next handshake message of the other side and writes its payload into
    // `payload_out`; gives the payload length. A message that does not authenticate, is of the
    // wrong size or comes out of turn fails with invalid-data and leaves the state as it was.
    qv::Result<size_t> read_message(Bytes message, MutableBytes payload_out);

    bool finished() const { return next_ >= messages_.size(); }
    const crypto::Hash& handshake_hash() const { return symmetric_.handshake_hash(); }
    // After the last message: the cipher states of this side; the chaining key is wiped.
    // Before it: invalid-data.
    qv::Result<Transport> split();

  private:
    enum class Token { e, ee, psk };
    using Pattern = std::vector<std::vector<Token>>;

    HandshakeState(std::string_view protocol_name, Role role, Pattern pattern, bool psk_mode);
    bool my_turn() const;

    SymmetricState symmetric_;
    Role role_;
    Pattern messages_;
    bool psk_mode_;
    size_t next_ = 0;
    crypto::Secret<kPskLen> psk_;
    std::optional<crypto::KeyPair> e_;
    std::optional<std::array<std::byte, kDhLen>> re_;
};

}  // namespace noise
}  // namespace qv::channel
