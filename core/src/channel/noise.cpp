/*
 * Runs a two-message handshake through three nested states: CipherState seals with a key and a
 * counter, SymmetricState folds every input into ck_ and h_, and HandshakeState walks the token
 * list of each message. After create, the initiator writes message 0 and the responder reads it,
 * they swap for message 1, and split gives each side its two transport ciphers. Both sides must
 * mix in the same bytes in the same order, or the next tag fails. split comes last and once, as it
 * wipes the chaining key.
 */
#include "core/src/channel/noise.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qv::channel::noise {
namespace {

constexpr std::string_view kPrefix = "Noise_";
constexpr std::string_view kSuite = "_25519_ChaChaPoly_BLAKE2s";

Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

}  // namespace

// --- CipherState -------------------------------------------------------------------------------

void CipherState::initialize_key(std::span<const std::byte, kKeyLen> key) {
    std::copy(key.begin(), key.end(), k_.bytes.begin());
    // aead_ lives on across keys, so it must drop the former one before k_ is used again. The
    // counter may restart at 0 because a key and counter pair must not repeat and the key is new.
    aead_.forget_key();
    has_key_ = true;
    n_ = 0;
}

qv::Result<void> CipherState::encrypt_with_ad(Bytes ad, Bytes plaintext, MutableBytes out) {
    if (out.size() != plaintext.size() + overhead()) return qv::errc::invalid_data;
    // Until a key is set the payload passes in clear and `ad` is ignored; memmove allows `out` to
    // overlap the input.
    if (!has_key_) {
        if (!plaintext.empty() && out.data() != plaintext.data())
            std::memmove(out.data(), plaintext.data(), plaintext.size());
        return {};
    }
    if (n_ == kNonceExhausted) return qv::errc::invalid_data;
    if (!aead_.seal(k_, n_, ad, plaintext, out)) return qv::errc::invalid_data;
    ++n_;
    return {};
}

qv::Result<void> CipherState::decrypt_with_ad(Bytes ad, Bytes ciphertext, MutableBytes out) {
    // The first test keeps the subtraction in the second from wrapping: with a key, a 10-byte
    // input is shorter than the 16-byte tag and ends here.
    if (ciphertext.size() < overhead() || out.size() != ciphertext.size() - overhead())
        return qv::errc::invalid_data;
    if (!has_key_) {
        if (!out.empty() && out.data() != ciphertext.data())
            std::memmove(out.data(), ciphertext.data(), out.size());
        return {};
    }
    if (n_ == kNonceExhausted) return qv::errc::invalid_data;
    if (!aead_.open(k_, n_, ad, ciphertext, out)) return qv::errc::invalid_data;
    ++n_;
    return {};
}

// --- SymmetricState ----------------------------------------------------------------------------

SymmetricState::SymmetricState(std::string_view protocol_name) {
    // A name of up to HASHLEN bytes is used as is, padded with zeros; a longer one is hashed.
    Bytes name = as_bytes(protocol_name);
    // The names that create accepts are 33 or 37 bytes long, above the 32 of kHashLen, so they are
    // hashed. The short branch relies on h_ starting as zeros.
    if (name.size() <= kHashLen) {
        std::copy(name.begin(), name.end(), h_.begin());
    } else {
        h_ = crypto::hash(name);
    }
    std::copy(h_.begin(), h_.end(), ck_.bytes.begin());
}

void SymmetricState::mix_key(Bytes input_key_material) {
    // ck_ is both an input and the first output, so each key depends on everything mixed into ck_
    // before it.
    crypto::HkdfOut out = crypto::hkdf(ck_.view(), input_key_material, false);
    ck_ = out.first;
    cs_.initialize_key(out.second.view());
}

void SymmetricState::mix_hash(Bytes data) {
    h_ = crypto::hash(h_, data);
}

void SymmetricState::mix_key_and_hash(Bytes input_key_material) {
    // The second output goes into h_, which ties the transcript to the secret too; the key is
    // therefore the third output, not the second as in mix_key.
    crypto::HkdfOut out = crypto::hkdf(ck_.view(), input_key_material, true);
    ck_ = out.first;
    mix_hash(out.second.view());
    cs_.initialize_key(out.third.view());
}

qv::Result<void> SymmetricState::encrypt_and_hash(Bytes plaintext, MutableBytes out) {
    // The old h_ is the associated data. Afterwards the bytes sent, not the plaintext, are hashed
    // in, because the reader must arrive at the same h_.
    QV_TRY(cs_.encrypt_with_ad(h_, plaintext, out));
    mix_hash(out);
    return {};
}

qv::Result<void> SymmetricState::decrypt_and_hash(Bytes ciphertext, MutableBytes out) {
    // h must take in the ciphertext, which `out` may overwrite: hash it first, use the old h.
    crypto::Hash h_before = h_;
    crypto::Hash h_after = crypto::hash(h_, ciphertext);
    QV_TRY(cs_.decrypt_with_ad(h_before, ciphertext, out));
    h_ = h_after;
    return {};
}

void SymmetricState::split(CipherState& first, CipherState& second) {
    crypto::HkdfOut out = crypto::hkdf(ck_.view(), {}, false);
    first.initialize_key(out.first.view());
    second.initialize_key(out.second.view());
    ck_.wipe();
    cs_ = CipherState{};
}

// --- HandshakeState ----------------------------------------------------------------------------

HandshakeState::HandshakeState(std::string_view protocol_name, Role role, Pattern pattern,
                               bool psk_mode)
    : symmetric_(protocol_name), role_(role), messages_(std::move(pattern)), psk_mode_(psk_mode) {}

qv::Result<HandshakeState> HandshakeState::create(
    std::string_view protocol_name, Role role, Bytes prologue, Bytes psk,
    std::optional<std::array<std::byte, kDhLen>> fixed_ephemeral) {
    if (!protocol_name.starts_with(kPrefix) || !protocol_name.ends_with(kSuite))
        return qv::errc::invalid_data;
    // For "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s" this takes 37 - 6 - 25 = 6 bytes, "NNpsk0".
    std::string_view name =
        protocol_name.substr(kPrefix.size(), protocol_name.size() - kPrefix.size() - kSuite.size());
    Pattern pattern;
    bool psk_mode = false;
    using T = Token;
    if (name == "NN") {
        pattern = {{T::e}, {T::e, T::ee}};
    } else if (name == "NNpsk0") {
        pattern = {{T::psk, T::e}, {T::e, T::ee}};
        psk_mode = true;
    } else if (name == "NNpsk2") {
        pattern = {{T::e}, {T::e, T::ee, T::psk}};
        psk_mode = true;
    } else {
        return qv::errc::invalid_data;
    }
    if (psk.size() != (psk_mode ? kPskLen : 0)) return qv::errc::invalid_data;

    HandshakeState hs(protocol_name, role, std::move(pattern), psk_mode);
    if (psk_mode) std::copy(psk.begin(), psk.end(), hs.psk_.bytes.begin());
    // Both patterns send an ephemeral key from each side. Drawing it now lets a responder have it
    // ready before the first message arrives.
    auto e = fixed_ephemeral ? crypto::KeyPair::from_private(*fixed_ephemeral)
                             : crypto::KeyPair::generate();
    // Done before `e` is checked, so this copy of the private key is wiped on failure too.
    if (fixed_ephemeral) OPENSSL_cleanse(fixed_ephemeral->data(), kDhLen);
    if (!e) return qv::errc::invalid_data;
    hs.e_.emplace(std::move(*e));
    // The prologue is not sent. Sides that disagree on it hold different h_ values, so the first
    // sealed payload between them fails to open.
    hs.symmetric_.mix_hash(prologue);
    return hs;
}

bool HandshakeState::my_turn() const {
    // Messages alternate, the initiator writing the even ones.
    bool even = next_ % 2 == 0;
    return !finished() && even == (role_ == Role::initiator);
}

// Works out the length without running the tokens; write_message takes its bounds from it. A key
// exists after ee or psk, and in psk mode after e as well, so an empty first message takes 32
// bytes under NN and 32 + 16 = 48 under NNpsk0.
size_t HandshakeState::message_size(size_t payload_size) const {
    if (finished()) return 0;
    size_t size = payload_size;
    bool keyed = symmetric_.overhead() > 0;
    for (Token t : messages_[next_]) {
        if (t == Token::e) {
            size += kDhLen;
            if (psk_mode_) keyed = true;
        } else {
            keyed = true;
        }
    }
    return size + (keyed ? kTagLen : 0);
}

qv::Result<size_t> HandshakeState::write_message(Bytes payload, MutableBytes out) {
    if (!my_turn()) return qv::errc::invalid_data;
    size_t size = message_size(payload.size());
    // Covers the ephemeral key, payload and tag together, so the copies below need no checks of
    // their own.
    if (size > kMaxMessage || size > out.size()) return qv::errc::invalid_data;

    // Work on copies; the state changes only once the whole message is written.
    SymmetricState s = symmetric_;
    size_t at = 0;
    for (Token t : messages_[next_]) {
        switch (t) {
            case Token::e: {  // e
                if (!e_) return qv::errc::invalid_data;
                const auto& pub = e_->public_key();
                std::copy(pub.begin(), pub.end(), out.begin() + static_cast<ptrdiff_t>(at));
                at += kDhLen;
                s.mix_hash(pub);
                // In psk mode the ephemeral key also goes into the cipher key. Otherwise the key
                // of NNpsk0's first message would come from the name and the psk alone and recur,
                // with counter 0, in each handshake using that psk.
                if (psk_mode_) s.mix_key(pub);
                break;
            }
            case Token::ee: {  // ee
                if (!e_ || !re_) return qv::errc::invalid_data;
                auto shared = e_->dh(*re_);
                if (!shared) return shared.error();
                s.mix_key(shared->view());
                break;
            }
            case Token::psk:  // psk
                s.mix_key_and_hash(psk_.view());
                break;
        }
    }
    MutableBytes body = out.subspan(at, size - at);
    QV_TRY(s.encrypt_and_hash(payload, body));

    symmetric_ = s;
    ++next_;
    return size;
}

qv::Result<size_t> HandshakeState::read_message(Bytes message, MutableBytes payload_out) {
    // my_turn is false once finished as well, so finished is tested separately to keep
    // messages_[next_] in range.
    if (finished() || my_turn()) return qv::errc::invalid_data;
    if (message.size() > kMaxMessage) return qv::errc::invalid_data;

    SymmetricState s = symmetric_;
    // The peer's key is held in a copy as well, so a message that fails its tag cannot replace
    // re_.
    std::optional<std::array<std::byte, kDhLen>> re = re_;
    size_t at = 0;
    for (Token t : messages_[next_]) {
        switch (t) {
            case Token::e: {  // e
                if (message.size() - at < kDhLen) return qv::errc::invalid_data;
                re.emplace();
                std::copy_n(message.begin() + static_cast<ptrdiff_t>(at), kDhLen, re->begin());
                at += kDhLen;
                s.mix_hash(*re);
                if (psk_mode_) s.mix_key(*re);
                break;
            }
            case Token::ee: {  // ee
                // In the second message e precedes ee, so the initiator uses the key just read;
                // its re_ is still empty at this point.
                if (!e_ || !re) return qv::errc::invalid_data;
                auto shared = e_->dh(*re);
                if (!shared) return shared.error();
                s.mix_key(shared->view());
                break;
            }
            case Token::psk:  // psk
                s.mix_key_and_hash(psk_.view());
                break;
        }
    }
    Bytes body = message.subspan(at);
    if (body.size() < s.overhead()) return qv::errc::invalid_data;
    size_t payload_size = body.size() - s.overhead();
    if (payload_size > payload_out.size()) return qv::errc::invalid_data;
    QV_TRY(s.decrypt_and_hash(body, payload_out.first(payload_size)));

    symmetric_ = s;
    re_ = re;
    ++next_;
    return payload_size;
}

qv::Result<Transport> HandshakeState::split() {
    if (!finished()) return qv::errc::invalid_data;
    Transport t;
    CipherState c1, c2;
    symmetric_.split(c1, c2);
    // The first cipher carries initiator to responder, so the responder takes the pair crosswise:
    // one side's send matches the other's recv.
    if (role_ == Role::initiator) {
        t.send = c1;
        t.recv = c2;
    } else {
        t.send = c2;
        t.recv = c1;
    }
    // The handshake's own secrets are no longer needed.
    e_.reset();
    psk_.wipe();
    return t;
}

}  // namespace qv::channel::noise
