// The Noise state machine against the published vectors, and its refusals.
#include "core/src/channel/noise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/channel/vectors.h"
#include "tests/fixtures/bytes.h"

namespace qv::channel::noise {
namespace {

using test::hex;
using test::unhex;
using Buf = std::vector<std::byte>;

// The published vectors of the 25519_ChaChaPoly_BLAKE2s suite (public domain), kept beside the
// test.
const std::string kVectorFile = QV_SOURCE_DIR "/tests/channel/noise-vectors.json";

// Turns a key from the vector file into the fixed array that create takes. A wrong length is
// reported as a failure, and the copy is bounded by the shorter of the two sizes, so it stays
// inside both buffers.
std::array<std::byte, kDhLen> key32(const Buf& b) {
    std::array<std::byte, kDhLen> k{};
    EXPECT_EQ(b.size(), kDhLen);
    std::copy_n(b.begin(), std::min(b.size(), k.size()), k.begin());
    return k;
}

using qv::test::bytes;

// Both ends of one handshake in a single process. Tests carry the messages between them in plain
// buffers, which lets them alter, drop or swap bytes on the way.
struct Pair {
    HandshakeState initiator;
    HandshakeState responder;
};

// The psk and the prologue are given per side so that a test can make the two ends disagree.
// Without e_i and e_r each side draws its own ephemeral key; the vectors pass fixed ones, since
// otherwise their bytes could not be reproduced.
Pair make_pair(std::string_view name, const Buf& psk_i, const Buf& psk_r, const Buf& prologue_i,
               const Buf& prologue_r, std::optional<std::array<std::byte, kDhLen>> e_i = {},
               std::optional<std::array<std::byte, kDhLen>> e_r = {}) {
    auto i = HandshakeState::create(name, Role::initiator, prologue_i, psk_i, e_i);
    auto r = HandshakeState::create(name, Role::responder, prologue_r, psk_r, e_r);
    EXPECT_TRUE(i.ok());
    EXPECT_TRUE(r.ok());
    return {std::move(*i), std::move(*r)};
}

// Runs a handshake and gives the initiator's and the responder's transport states.
std::pair<Transport, Transport> run_handshake(Pair& p) {
    // The buffers are larger than the messages, so each read gets only the first n bytes. The
    // unused tail would otherwise count as part of the message and break its authentication.
    Buf msg(2048), payload(2048);
    auto n1 = p.initiator.write_message({}, msg);
    EXPECT_TRUE(n1.ok());
    EXPECT_TRUE(p.responder.read_message(std::span(msg).first(*n1), payload).ok());
    auto n2 = p.responder.write_message({}, msg);
    EXPECT_TRUE(n2.ok());
    EXPECT_TRUE(p.initiator.read_message(std::span(msg).first(*n2), payload).ok());
    // Splitting works only after both messages have passed. What ti.send seals, tr.recv opens, and
    // the other way round.
    auto ti = p.initiator.split();
    auto tr = p.responder.split();
    EXPECT_TRUE(ti.ok());
    EXPECT_TRUE(tr.ok());
    return {std::move(*ti), std::move(*tr)};
}

// Replays the published transcripts through both roles and compares each message, the final hash
// and the transport ciphertexts with the file.
TEST(NoiseVectors, ReproduceTranscriptsByteForByte) {
    auto vectors = test::load_vectors(kVectorFile);
    ASSERT_TRUE(vectors.has_value()) << "cannot read " << kVectorFile;
    int checked = 0;
    for (const auto& v : *vectors) {
        // The file may hold other patterns as well; only the three that create is expected to
        // support are run.
        if (v.protocol_name != "Noise_NN_25519_ChaChaPoly_BLAKE2s" &&
            v.protocol_name != "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s" &&
            v.protocol_name != "Noise_NNpsk2_25519_ChaChaPoly_BLAKE2s")
            continue;
        SCOPED_TRACE(v.protocol_name);
        ++checked;
        Pair p = make_pair(v.protocol_name, v.init_psk, v.resp_psk, v.init_prologue,
                           v.resp_prologue, key32(v.init_ephemeral), key32(v.resp_ephemeral));
        // Guards the two handshake messages that are indexed below.
        ASSERT_GE(v.messages.size(), 2u);
        Buf out(kMaxMessage), payload(kMaxMessage);

        // Handshake: message 0 from the initiator, message 1 from the responder.
        for (size_t m = 0; m < 2; ++m) {
            SCOPED_TRACE("handshake message " + std::to_string(m));
            // The roles swap with each message: the initiator writes message 0 and the responder
            // message 1.
            HandshakeState& writer = m == 0 ? p.initiator : p.responder;
            HandshakeState& reader = m == 0 ? p.responder : p.initiator;
            auto n = writer.write_message(v.messages[m].payload, out);
            ASSERT_TRUE(n.ok());
            EXPECT_EQ(hex(Buf(out.begin(), out.begin() + *n)), hex(v.messages[m].ciphertext));
            // The reader gets the published ciphertext, not the writer's output, so that a mistake
            // shared by writing and reading cannot hide.
            auto got = reader.read_message(v.messages[m].ciphertext, payload);
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(hex(Buf(payload.begin(), payload.begin() + *got)),
                      hex(v.messages[m].payload));
        }
        ASSERT_TRUE(p.initiator.finished());
        ASSERT_TRUE(p.responder.finished());
        EXPECT_EQ(
            hex(Buf(p.initiator.handshake_hash().begin(), p.initiator.handshake_hash().end())),
            hex(v.handshake_hash));
        // Both ends must have hashed the same transcript, not just have reached the end.
        EXPECT_EQ(p.initiator.handshake_hash(), p.responder.handshake_hash());

        auto ti = p.initiator.split();
        auto tr = p.responder.split();
        ASSERT_TRUE(ti.ok() && tr.ok());
        // Transport: alternating, initiator first.
        for (size_t m = 2; m < v.messages.size(); ++m) {
            SCOPED_TRACE("transport message " + std::to_string(m));
            // Message 2 is the first after the handshake and comes from the initiator, message 3
            // from the responder, and so on by parity.
            bool from_initiator = m % 2 == 0;
            // Each direction has its own cipher state with its own nonce counter. The messages
            // must therefore run in file order, with one encrypt and one decrypt each, to keep the
            // counters in step.
            CipherState& send = from_initiator ? ti->send : tr->send;
            CipherState& recv = from_initiator ? tr->recv : ti->recv;
            const auto& msg = v.messages[m];
            Buf ct(msg.payload.size() + kTagLen);
            ASSERT_TRUE(send.encrypt_with_ad({}, msg.payload, ct).ok());
            EXPECT_EQ(hex(ct), hex(msg.ciphertext));
            Buf pt(msg.ciphertext.size() - kTagLen);
            ASSERT_TRUE(recv.decrypt_with_ad({}, msg.ciphertext, pt).ok());
            EXPECT_EQ(hex(pt), hex(msg.payload));
        }
    }
    // Without this count a file that lacks a pattern would pass without testing it.
    EXPECT_EQ(checked, 3) << "the vector file lacks one of NN, NNpsk0, NNpsk2";
}

TEST(NoiseHandshake, CreateRefusesUnknownSuitesAndWrongPsk) {
    // One 32-byte buffer serves all rows: each takes its first psk_size bytes, so 0 stands for no
    // psk and 31 for one that is a byte short.
    Buf psk(32, std::byte{7});
    struct Case {
        const char* name;
        size_t psk_size;
    } cases[] = {
        {"Noise_XX_25519_ChaChaPoly_BLAKE2s", 0},       // pattern not built
        {"Noise_NNpsk0_25519_AESGCM_SHA256", 32},       // other suite
        {"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", 0},   // psk missing
        {"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", 31},  // psk too short
        {"Noise_NN_25519_ChaChaPoly_BLAKE2s", 32},      // psk where none belongs
        {"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2", 32},   // truncated name
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hs =
            HandshakeState::create(c.name, Role::initiator, {}, std::span(psk).first(c.psk_size));
        ASSERT_FALSE(hs.ok());
        EXPECT_TRUE(qv::is(hs.error(), qv::errc::invalid_data));
    }
}

// Checks that message_size predicts what write_message produces, here with a three-byte payload.
TEST(NoiseHandshake, MessagesHaveTheSizeOfTheirTokens) {
    Buf psk(32, std::byte{1});
    Pair p = make_pair("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", psk, psk, {}, {});
    Buf msg(2048), payload(2048);
    // psk, e: the payload is already encrypted: 32 + 3 + 16.
    EXPECT_EQ(p.initiator.message_size(3), 51u);
    auto n1 = p.initiator.write_message(bytes("QV1"), msg);
    ASSERT_TRUE(n1.ok());
    EXPECT_EQ(*n1, 51u);
    ASSERT_TRUE(p.responder.read_message(std::span(msg).first(*n1), payload).ok());
    // The answer carries the responder's ephemeral key and an encrypted payload, so it comes to 32
    // + 3 + 16 = 51 as well.
    auto n2 = p.responder.write_message(bytes("QV1"), msg);
    ASSERT_TRUE(n2.ok());
    EXPECT_EQ(*n2, 51u);
}

TEST(NoiseHandshake, OutOfTurnAndAfterTheEndIsRefused) {
    Pair p = make_pair("Noise_NN_25519_ChaChaPoly_BLAKE2s", {}, {}, {}, {});
    Buf msg(2048), payload(2048);
    EXPECT_FALSE(p.responder.write_message({}, msg).ok());  // the initiator speaks first
    EXPECT_FALSE(p.initiator.read_message(msg, payload).ok());
    EXPECT_FALSE(p.initiator.split().ok());  // not finished
    // The handshake still completes, so the three refused calls above did not disturb either
    // state.
    auto [ti, tr] = run_handshake(p);
    // A third message would be the initiator's to write and the responder's to read. These calls
    // are thus refused because the handshake is over, not because it is the other side's turn.
    EXPECT_FALSE(p.initiator.write_message({}, msg).ok());
    EXPECT_FALSE(p.responder.read_message(msg, payload).ok());
}

TEST(NoiseHandshake, AFailedReadLeavesTheStateUntouched) {
    Buf psk(32, std::byte{9});
    Pair p = make_pair("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", psk, psk, bytes("p"), bytes("p"));
    Buf msg(2048), payload(2048);
    auto n = p.initiator.write_message(bytes("QV1"), msg);
    ASSERT_TRUE(n.ok());
    // Cut to the bytes written, so that the copies below have the exact length of the message.
    Buf good(msg.begin(), msg.begin() + *n);

    Buf tampered = good;
    // Of the 51 bytes, 0 to 31 are the ephemeral key, 32 to 34 the encrypted text and 35 to 50 the
    // tag. Index 40 leaves the key intact, so the read gets as far as authentication before it
    // fails.
    tampered[40] ^= std::byte{1};                    // a payload byte
    Buf truncated(good.begin(), good.begin() + 20);  // not even the ephemeral key
    // Both bad messages go to the same responder that must later read the good one. A failed read
    // has to undo whatever it had mixed into the key and the hash, or the genuine message would no
    // longer authenticate.
    for (const Buf& bad : {tampered, truncated}) {
        auto r = p.responder.read_message(bad, payload);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(qv::is(r.error(), qv::errc::invalid_data));
    }
    // The genuine message still reads: nothing of the bad ones was kept.
    auto r = p.responder.read_message(good, payload);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Buf(payload.begin(), payload.begin() + *r), bytes("QV1"));
}

// The psk goes into the key of the first payload and the prologue into the hash that authenticates
// it, so a difference in either shows at the first read.
TEST(NoiseHandshake, DifferentPskOrPrologueFailsTheFirstRead) {
    Buf psk(32, std::byte{1}), other_psk(32, std::byte{2});
    struct Case {
        const char* what;
        // Each row changes one of the two and keeps the other equal to the initiator's, so the
        // failure has a single cause.
        Buf psk_r, prologue_r;
    } cases[] = {
        {"psk", other_psk, bytes("Quorvane/1/peer")},
        {"prologue", psk, bytes("Quorvane/1/local")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p = make_pair("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", psk, c.psk_r,
                           bytes("Quorvane/1/peer"), c.prologue_r);
        Buf msg(2048), payload(2048);
        auto n = p.initiator.write_message(bytes("QV1"), msg);
        // The writer cannot notice the mismatch; only the reader does.
        ASSERT_TRUE(n.ok());
        EXPECT_FALSE(p.responder.read_message(std::span(msg).first(*n), payload).ok());
    }
}

TEST(NoiseHandshake, LowOrderEphemeralKeyFailsTheKeyAgreement) {
    Pair p = make_pair("Noise_NN_25519_ChaChaPoly_BLAKE2s", {}, {}, {}, {});
    Buf msg(2048), payload(2048);
    ASSERT_TRUE(p.initiator.write_message({}, msg).ok());
    // The initiator's real message is dropped and these 32 bytes take its place. In NN the first
    // message is just the ephemeral key and an unencrypted payload, so they form a complete
    // message with an empty payload.
    Buf zero_point(32);  // the identity: every shared secret with it is zero
    // The read succeeds because it involves no key agreement yet. The responder first combines the
    // keys when it writes its answer, and there the zero secret must be refused.
    ASSERT_TRUE(p.responder.read_message(zero_point, payload).ok());
    auto r = p.responder.write_message({}, msg);  // ee
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(qv::is(r.error(), qv::errc::invalid_data));
}

TEST(NoiseHandshake, FreshEphemeralKeysDiffer) {
    Buf psk(32, std::byte{3});
    Buf a(2048), b(2048);
    auto i1 =
        HandshakeState::create("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", Role::initiator, {}, psk);
    auto i2 =
        HandshakeState::create("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", Role::initiator, {}, psk);
    ASSERT_TRUE(i1.ok() && i2.ok());
    ASSERT_TRUE(i1->write_message({}, a).ok());
    ASSERT_TRUE(i2->write_message({}, b).ok());
    // The ephemeral public key is sent in clear as the first 32 bytes. With equal psk and
    // prologue, it is the only part that is drawn at random.
    EXPECT_NE(Buf(a.begin(), a.begin() + 32), Buf(b.begin(), b.begin() + 32));
}

TEST(NoiseTransport, TamperReplayAndReorderFail) {
    Buf psk(32, std::byte{5});
    Pair p = make_pair("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s", psk, psk, {}, {});
    auto [ti, tr] = run_handshake(p);
    // Both texts have five bytes. m0 is sealed under nonce 0 and m1 under nonce 1.
    Buf m0(5 + kTagLen), m1(5 + kTagLen), out(5);
    ASSERT_TRUE(ti.send.encrypt_with_ad({}, bytes("first"), m0).ok());
    ASSERT_TRUE(ti.send.encrypt_with_ad({}, bytes("later"), m1).ok());

    // The receiver still expects nonce 0, so m1 does not authenticate yet.
    EXPECT_FALSE(tr.recv.decrypt_with_ad({}, m1, out).ok());  // out of order
    Buf flipped = m0;
    flipped[2] ^= std::byte{0x80};
    EXPECT_FALSE(tr.recv.decrypt_with_ad({}, flipped, out).ok());  // tampered
    // If a failure advanced the counter, one forged message would make the genuine ones after it
    // unreadable.
    EXPECT_EQ(tr.recv.nonce(), 0u);                                // failures do not advance
    ASSERT_TRUE(tr.recv.decrypt_with_ad({}, m0, out).ok());
    EXPECT_EQ(out, bytes("first"));
    // The successful read moved the nonce to 1, so m0 no longer fits. This failure leaves the
    // counter at 1 too, which is why m1 opens next.
    EXPECT_FALSE(tr.recv.decrypt_with_ad({}, m0, out).ok());  // replayed
    ASSERT_TRUE(tr.recv.decrypt_with_ad({}, m1, out).ok());
    EXPECT_EQ(out, bytes("later"));
}

TEST(NoiseTransport, DecryptsInPlace) {
    Pair p = make_pair("Noise_NN_25519_ChaChaPoly_BLAKE2s", {}, {}, {}, {});
    auto [ti, tr] = run_handshake(p);
    Buf msg = bytes("in place both ways");
    Buf buf(msg.size() + kTagLen);
    std::copy(msg.begin(), msg.end(), buf.begin());
    // Input and output start at the same byte; the output is longer by the tag.
    ASSERT_TRUE(ti.send.encrypt_with_ad({}, std::span(buf).first(msg.size()), buf).ok());
    // Makes sure that the buffer really changed, since an encryption that did nothing could
    // otherwise look like a good round trip.
    EXPECT_NE(Buf(buf.begin(), buf.begin() + msg.size()), msg);
    ASSERT_TRUE(tr.recv.decrypt_with_ad({}, buf, std::span(buf).first(msg.size())).ok());
    EXPECT_EQ(Buf(buf.begin(), buf.begin() + msg.size()), msg);
}

TEST(NoiseTransport, ExhaustedNonceRefusesToEncrypt) {
    Pair p = make_pair("Noise_NN_25519_ChaChaPoly_BLAKE2s", {}, {}, {}, {});
    auto [ti, tr] = run_handshake(p);
    Buf ct(1 + kTagLen), pt(1);
    // Jumps straight to the end of the counter, which no test could reach by sending messages. The
    // next encryption uses the last nonce and leaves the counter at kNonceExhausted, where the one
    // after it must fail and not wrap to a used nonce.
    ti.send.set_nonce(kNonceExhausted - 1);
    ASSERT_TRUE(ti.send.encrypt_with_ad({}, bytes("x"), ct).ok());  // the last usable nonce
    auto r = ti.send.encrypt_with_ad({}, bytes("y"), ct);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(qv::is(r.error(), qv::errc::invalid_data));
    tr.recv.set_nonce(kNonceExhausted);
    EXPECT_FALSE(tr.recv.decrypt_with_ad({}, ct, pt).ok());
}

}  // namespace
}  // namespace qv::channel::noise
