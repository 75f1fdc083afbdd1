// The secure channel over real loopback TCP: handshake, exchange, refusals, frame limits, the
// frame deadline, tampering and replay.
#include "core/src/channel/channel.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "common/clock.h"
#include "common/net.h"
#include "common/utf8.h"
#include "tests/channel/raw_peer.h"
#include "tests/fixtures/pipe.h"

namespace qv::channel {
namespace {

using namespace test;
using namespace std::chrono_literals;

const Key kKey = key_of(std::byte{0x42});

bool kind_is(const std::error_code& ec, qv::errc kind) {
    return qv::is(ec, kind);
}

// Starts both ends of a channel on a loopback pair, each in its own thread.
struct Started {
    qv::Result<Channel> initiator;
    qv::Result<Channel> responder;
};
Started start_both(const Key& ki, const Key& kr, std::string_view pi = kPeerPrologue,
                   std::string_view pr = kPeerPrologue) {
    auto [a, b] = tcp_pair();
    auto responder = std::async(std::launch::async, [&, fd = std::move(b)]() mutable {
        return Channel::start(std::move(fd), Role::responder, kr, pr);
    });
    auto initiator = Channel::start(std::move(a), Role::initiator, ki, pi);
    return {std::move(initiator), responder.get()};
}

// A real responder channel facing a hand-driven initiator that completed the handshake.
struct FacingRaw {
    RawPeer raw;
    qv::Result<Channel> channel;
};
FacingRaw responder_facing_raw() {
    auto [a, b] = tcp_pair();
    auto responder = std::async(std::launch::async, [fd = std::move(b)]() mutable {
        return Channel::start(std::move(fd), Role::responder, kKey, kPeerPrologue);
    });
    RawPeer raw = RawPeer::make(std::move(a), Role::initiator, kKey);
    raw.write_handshake("QV1");
    EXPECT_EQ(raw.read_handshake().value(), "QV1");
    raw.split();
    raw.send(bytes("ready"));
    EXPECT_EQ(raw.recv().value(), "ok");
    return {std::move(raw), responder.get()};
}

TEST(Channel, CarriesTextsAndFullSizeMessagesBothWays) {
    auto s = start_both(kKey, kKey);
    ASSERT_TRUE(s.initiator.ok()) << s.initiator.error().message();
    ASSERT_TRUE(s.responder.ok()) << s.responder.error().message();
    Channel& i = *s.initiator;
    Channel& r = *s.responder;

    Buf big(kMaxMessage);
    for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<std::byte>(k * 7 + (k >> 8));
    std::string longest(kMaxText, 'x');
    std::string accents = "Sessione terminata · verifica l’esito…";

    // Many messages in flight in both directions at once.
    auto writer = std::async(std::launch::async, [&] {
        for (int n = 0; n < 20; ++n) {
            if (!i.send_bytes(big).ok()) return false;
            if (!i.send(accents).ok()) return false;
        }
        return i.send(longest).ok() && i.send("").ok();
    });
    for (int n = 0; n < 20; ++n) {
        auto got = r.recv_bytes();
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, big);
        EXPECT_EQ(r.recv().value(), accents);
    }
    EXPECT_EQ(r.recv().value(), longest);
    EXPECT_EQ(r.recv().value(), "");
    EXPECT_TRUE(writer.get());

    ASSERT_TRUE(r.send("R SUMMARY").ok());
    EXPECT_EQ(i.recv().value(), "R SUMMARY");
    ASSERT_TRUE(r.send_bytes(big).ok());
    EXPECT_EQ(i.recv_bytes().value(), big);
}

TEST(Channel, MismatchedKeyOrPrologueFailsOnBothSides) {
    struct Case {
        const char* what;
        Key initiator_key;
        std::string_view initiator_prologue;
    } cases[] = {
        {"key", key_of(std::byte{0x43}), kPeerPrologue},
        {"prologue relay", kKey, kRelayPrologue},
        {"prologue local", kKey, kLocalPrologue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = start_both(c.initiator_key, kKey, c.initiator_prologue, kPeerPrologue);
        ASSERT_FALSE(s.responder.ok());
        EXPECT_TRUE(kind_is(s.responder.error(), qv::errc::invalid_data));
        // The responder closed without answering, so the initiator sees the end of the stream.
        ASSERT_FALSE(s.initiator.ok());
        EXPECT_TRUE(kind_is(s.initiator.error(), qv::errc::unexpected_eof))
            << s.initiator.error().message();
    }
}

TEST(Channel, ResponderClosesWithoutAnsweringAWrongPayload) {
    for (std::string_view payload : {"QV2", "", "QV1\n", "qv1"}) {
        SCOPED_TRACE(payload);
        auto [a, b] = tcp_pair();
        auto responder = std::async(std::launch::async, [fd = std::move(b)]() mutable {
            return Channel::start(std::move(fd), Role::responder, kKey, kPeerPrologue);
        });
        RawPeer raw = RawPeer::make(std::move(a), Role::initiator, kKey);
        raw.write_handshake(payload);
        auto r = responder.get();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(kind_is(r.error(), qv::errc::invalid_data));
        EXPECT_TRUE(read_to_end(raw.fd.get()).empty());  // closed, not a byte sent
    }
}

TEST(Channel, InitiatorRefusesAWrongPayloadWithoutConfirming) {
    auto [a, b] = tcp_pair();
    auto initiator = std::async(std::launch::async, [fd = std::move(a)]() mutable {
        return Channel::start(std::move(fd), Role::initiator, kKey, kPeerPrologue);
    });
    RawPeer raw = RawPeer::make(std::move(b), Role::responder, kKey);
    EXPECT_EQ(raw.read_handshake().value(), "QV1");
    raw.write_handshake("QV9");
    auto r = initiator.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(kind_is(r.error(), qv::errc::invalid_data));
    EXPECT_TRUE(read_to_end(raw.fd.get()).empty());  // no "ready" followed
}

TEST(Channel, WrongConfirmationsCloseWithoutAnswering) {
    // The responder expects exactly "ready".
    for (std::string_view confirm : {"readY", "ready\n", "ok", ""}) {
        SCOPED_TRACE(confirm);
        auto [a, b] = tcp_pair();
        auto responder = std::async(std::launch::async, [fd = std::move(b)]() mutable {
            return Channel::start(std::move(fd), Role::responder, kKey, kPeerPrologue);
        });
        RawPeer raw = RawPeer::make(std::move(a), Role::initiator, kKey);
        raw.write_handshake("QV1");
        ASSERT_EQ(raw.read_handshake().value(), "QV1");
        raw.split();
        raw.send(bytes(confirm));
        auto r = responder.get();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(kind_is(r.error(), qv::errc::invalid_data));
        EXPECT_TRUE(read_to_end(raw.fd.get()).empty());  // no "ok"
    }
    // The initiator expects exactly "ok".
    for (std::string_view confirm : {"OK", "ok ", "ready"}) {
        SCOPED_TRACE(confirm);
        auto [a, b] = tcp_pair();
        auto initiator = std::async(std::launch::async, [fd = std::move(a)]() mutable {
            return Channel::start(std::move(fd), Role::initiator, kKey, kPeerPrologue);
        });
        RawPeer raw = RawPeer::make(std::move(b), Role::responder, kKey);
        ASSERT_EQ(raw.read_handshake().value(), "QV1");
        raw.write_handshake("QV1");
        raw.split();
        ASSERT_EQ(raw.recv().value(), "ready");
        raw.send(bytes(confirm));
        auto r = initiator.get();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(kind_is(r.error(), qv::errc::invalid_data));
        EXPECT_TRUE(read_to_end(raw.fd.get()).empty());
    }
}

TEST(Channel, HandshakeFramesAre51Bytes) {
    auto [a, b] = tcp_pair();
    auto initiator = std::async(std::launch::async, [fd = std::move(a)]() mutable {
        return Channel::start(std::move(fd), Role::initiator, kKey, kPeerPrologue);
    });
    std::byte header[2];
    ASSERT_TRUE(qv::net::read_exact(b.get(), header).ok());
    EXPECT_EQ(header[0], std::byte{0});
    EXPECT_EQ(header[1], std::byte{51});
    std::byte body[51];
    ASSERT_TRUE(qv::net::read_exact(b.get(), body).ok());
    b.reset();  // the initiator then fails on the closed stream
    EXPECT_TRUE(kind_is(initiator.get().error(), qv::errc::unexpected_eof));
}

TEST(Channel, FailedSocketSetupPassesTheErrorOn) {
    auto p = qv::test::pipe_pair();
    auto r = Channel::start(std::move(p.read), Role::initiator, kKey, kPeerPrologue);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::error_code(ENOTSOCK, std::system_category()));
}

TEST(Channel, TamperedOrReplayedFramesFail) {
    enum class Fault { tamper_body, tamper_tag, replay, drop_one };
    for (Fault fault : {Fault::tamper_body, Fault::tamper_tag, Fault::replay, Fault::drop_one}) {
        SCOPED_TRACE(static_cast<int>(fault));
        FacingRaw f = responder_facing_raw();
        ASSERT_TRUE(f.channel.ok());
        Buf first = f.raw.seal(bytes("PING 1"));
        Buf second = f.raw.seal(bytes("PING 2"));
        switch (fault) {
            case Fault::tamper_body:
                first[0] ^= std::byte{1};
                break;
            case Fault::tamper_tag:
                first.back() ^= std::byte{0x80};
                break;
            case Fault::replay:
                write_raw(f.raw.fd.get(), frame_bytes(first));
                ASSERT_EQ(f.channel->recv().value(), "PING 1");
                break;
            case Fault::drop_one:
                first = second;
                break;  // the first never arrives
        }
        write_raw(f.raw.fd.get(), frame_bytes(first));
        auto r = f.channel->recv();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(kind_is(r.error(), qv::errc::invalid_data));
    }
}

TEST(Channel, RecvRefusesLongOrInvalidTexts) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"2000 bytes", std::string(2000, 'a'), true},
        {"2000 bytes of two-byte characters",
         [] {
             std::string s;
             for (int k = 0; k < 1000; ++k) s += "\xC3\xA8";
             return s;
         }(),
         true},
        {"2001 bytes", std::string(2001, 'a'), false},
        {"lone continuation", "a\x80", false},
        {"truncated sequence", "\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"byte FF", "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FacingRaw f = responder_facing_raw();
        ASSERT_TRUE(f.channel.ok());
        f.raw.send(bytes(c.text));
        f.raw.send(bytes(c.text));
        auto r = f.channel->recv();
        EXPECT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, c.text);
        } else {
            EXPECT_TRUE(kind_is(r.error(), qv::errc::invalid_data));
        }
        // The same plaintext is fine as bytes.
        auto b = f.channel->recv_bytes();
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(text(*b), c.text);
    }
}

TEST(Channel, OversizedOrInvalidSendsWriteNothing) {
    FacingRaw f = responder_facing_raw();
    ASSERT_TRUE(f.channel.ok());
    Channel& ch = *f.channel;

    EXPECT_TRUE(kind_is(ch.send_bytes(Buf(kMaxMessage + 1)).error(), qv::errc::invalid_data));
    EXPECT_TRUE(kind_is(ch.send(std::string(kMaxText + 1, 'a')).error(), qv::errc::invalid_data));
    EXPECT_TRUE(kind_is(ch.send("\xC3").error(), qv::errc::invalid_data));
    EXPECT_FALSE(readable_within(f.raw.fd.get(), 200));

    // The channel is still usable, and the largest message fills the largest frame.
    ASSERT_TRUE(ch.send_bytes(Buf(kMaxMessage, std::byte{9})).ok());
    std::byte header[2];
    ASSERT_TRUE(qv::net::read_exact(f.raw.fd.get(), header).ok());
    EXPECT_EQ((static_cast<size_t>(header[0]) << 8) | static_cast<size_t>(header[1]), kMaxFrame);
}

TEST(Channel, ReadableTellsNothingYetFromArrival) {
    FacingRaw f = responder_facing_raw();
    ASSERT_TRUE(f.channel.ok());
    EXPECT_FALSE(f.channel->readable(50ms).value());
    f.raw.send(bytes("KEEPALIVE"));
    EXPECT_TRUE(f.channel->readable(2000ms).value());
    EXPECT_EQ(f.channel->recv().value(), "KEEPALIVE");
    f.raw.fd.reset();
    EXPECT_TRUE(f.channel->readable(2000ms).value());  // the end of the stream is news too
    EXPECT_TRUE(kind_is(f.channel->recv().error(), qv::errc::unexpected_eof));
}

// Bytes that have arrived on a socket and that nobody has read.
size_t unread(int fd) {
    int n = 0;
    EXPECT_EQ(::ioctl(fd, FIONREAD, &n), 0);
    return static_cast<size_t>(n);
}

// A message of `size` bytes whose every byte depends on `seed` and its place.
Buf patterned(size_t size, unsigned seed) {
    Buf b(size);
    for (size_t k = 0; k < size; ++k) b[k] = static_cast<std::byte>(k * 31 + seed * 7 + (k >> 9));
    return b;
}

TEST(Channel, SendAllCarriesEveryMessageInOrderAcrossBatches) {
    auto s = start_both(kKey, kKey);
    ASSERT_TRUE(s.initiator.ok() && s.responder.ok());
    // Sizes from empty to the largest, well over two write batches in all.
    const size_t sizes[] = {0, 1, 999, 32000, kMaxMessage, 15, kMaxMessage - 1};
    std::vector<Buf> messages;
    for (unsigned n = 0; n < 60; ++n) messages.push_back(patterned(sizes[n % 7], n));
    std::vector<std::span<const std::byte>> spans(messages.begin(), messages.end());
    ASSERT_GT(60 * 18000u, 2 * kWriteBatch);
    auto writer = std::async(std::launch::async, [&] { return s.initiator->send_all(spans).ok(); });
    for (const auto& m : messages) {
        auto got = s.responder->recv_view();
        ASSERT_TRUE(got.ok()) << got.error().message();
        ASSERT_TRUE(std::equal(got->begin(), got->end(), m.begin(), m.end()));
    }
    EXPECT_TRUE(writer.get());
    EXPECT_FALSE(s.responder->readable(100ms).value());
}

TEST(Channel, SendAllWithAnOversizedMessageWritesNothing) {
    FacingRaw f = responder_facing_raw();
    ASSERT_TRUE(f.channel.ok());
    Buf fine(10), big(kMaxMessage + 1);
    std::span<const std::byte> spans[] = {fine, big};
    EXPECT_TRUE(kind_is(f.channel->send_all(spans).error(), qv::errc::invalid_data));
    EXPECT_FALSE(readable_within(f.raw.fd.get(), 200));
    // No nonce was used up: the next message is the first the peer sees.
    ASSERT_TRUE(f.channel->send("R CHECK").ok());
    EXPECT_EQ(f.raw.recv().value(), "R CHECK");
}

TEST(Channel, MessagesThatArriveTogetherWaitInTheChannel) {
    FacingRaw f = responder_facing_raw();
    ASSERT_TRUE(f.channel.ok());
    Channel& ch = *f.channel;
    const Buf big = patterned(kMaxMessage, 3);
    Buf stream;
    for (const Buf& m : {bytes("A"), big, bytes("C"), bytes("D")}) {
        Buf framed = frame_bytes(f.raw.seal(m));
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // All but the last frame's final byte, there on the stream before the first receive.
    write_raw(f.raw.fd.get(), Buf(stream.begin(), stream.end() - 1));
    const qv::Instant limit = qv::now() + 10s;
    while (unread(ch.fd()) < stream.size() - 1) {
        ASSERT_LT(qv::now(), limit);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ch.recv().value(), "A");
    // The next two have been read from the stream already: nothing on it tells of them.
    EXPECT_EQ(unread(ch.fd()), 0u);
    EXPECT_TRUE(ch.has_message());
    EXPECT_TRUE(ch.readable(0ms).value());
    EXPECT_EQ(ch.recv_bytes().value(), big);
    EXPECT_EQ(ch.recv().value(), "C");
    // Part of a frame is not a message yet.
    EXPECT_FALSE(ch.has_message());
    EXPECT_FALSE(ch.readable(100ms).value());
    write_raw(f.raw.fd.get(), Buf(stream.end() - 1, stream.end()));
    EXPECT_TRUE(ch.readable(2000ms).value());
    EXPECT_EQ(ch.recv().value(), "D");

    // A bad length behind a good frame: the good one comes, then the error.
    Buf bad = frame_bytes(f.raw.seal(bytes("E")));
    bad.push_back(std::byte{0xFF});
    bad.push_back(std::byte{0xFF});
    write_raw(f.raw.fd.get(), bad);
    EXPECT_EQ(ch.recv().value(), "E");
    EXPECT_TRUE(ch.has_message());  // news: the next receive reports it
    EXPECT_TRUE(kind_is(ch.recv().error(), qv::errc::invalid_data));
}

TEST(Channel, FramesCutAnywhereArriveWhole) {
    FacingRaw f = responder_facing_raw();
    ASSERT_TRUE(f.channel.ok());
    // Frames of many sizes written in pieces of random length, so that frames straddle every
    // read and the end of the channel's read buffer.
    std::mt19937 random(7);
    std::vector<Buf> messages;
    Buf stream;
    for (unsigned n = 0; n < 300; ++n) {
        messages.push_back(patterned(random() % (kMaxMessage + 1), n));
        Buf framed = frame_bytes(f.raw.seal(messages.back()));
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    auto writer = std::async(std::launch::async, [&, fd = f.raw.fd.get()] {
        std::mt19937 cut(11);
        for (size_t at = 0; at < stream.size();) {
            size_t n = std::min<size_t>(stream.size() - at, 1 + cut() % 70000);
            if (!qv::net::write_all(fd, std::span(stream).subspan(at, n)).ok()) return false;
            at += n;
        }
        return true;
    });
    for (const auto& m : messages) {
        auto got = f.channel->recv_view();
        ASSERT_TRUE(got.ok()) << got.error().message();
        ASSERT_TRUE(std::equal(got->begin(), got->end(), m.begin(), m.end()));
    }
    EXPECT_TRUE(writer.get());
}

// --- channel::frame on raw streams -------------------------------------------------------------

TEST(Frame, LengthLimitsAreCheckedBeforeTheBody) {
    struct Case {
        size_t length;
        bool ok;
    } cases[] = {{0, false},    {15, false},    {16, true},
                 {32768, true}, {32769, false}, {65535, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        auto [a, b] = tcp_pair();
        // A marker byte after the announced body tells whether the reader went past the header.
        Buf data{static_cast<std::byte>(c.length >> 8), static_cast<std::byte>(c.length & 0xff)};
        Buf body(c.ok ? c.length : 100, std::byte{0x5a});
        data.insert(data.end(), body.begin(), body.end());
        data.push_back(std::byte{0xEE});
        auto writer = std::async(std::launch::async, [&, fd = a.get()] { write_raw(fd, data); });
        auto r = frame(b.get());
        writer.get();
        if (c.ok) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, body);
            std::byte next{};
            ASSERT_EQ(::recv(b.get(), &next, 1, 0), 1);
            EXPECT_EQ(next, std::byte{0xEE});  // nothing beyond the frame was taken
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(kind_is(r.error(), qv::errc::invalid_data));
            std::byte next{};
            ASSERT_EQ(::recv(b.get(), &next, 1, 0), 1);
            EXPECT_EQ(next, std::byte{0x5a});  // the body was left unread
        }
    }
}

TEST(Frame, EndOfStreamIsUnexpectedEof) {
    struct Case {
        const char* what;
        Buf data;
    } cases[] = {
        {"nothing", {}},
        {"half a header", {std::byte{0}}},
        {"part of the body", {std::byte{0}, std::byte{20}, std::byte{1}, std::byte{2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [a, b] = tcp_pair();
        if (!c.data.empty()) write_raw(a.get(), c.data);
        a.reset();
        auto r = frame(b.get());
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(kind_is(r.error(), qv::errc::unexpected_eof));
    }
}

TEST(Frame, TricklingPeerIsCutOffFourSecondsAfterTheFrameBegan) {
    auto [a, b] = tcp_pair();
    std::atomic<bool> stop{false};
    // One byte every 250 ms: every single read succeeds, only the frame deadline can end it.
    std::thread trickler([&, fd = a.get()] {
        Buf header{std::byte{0x01}, std::byte{0x00}};  // 256 bytes announced
        for (std::byte x : header) {
            if (::send(fd, &x, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(250ms);
        }
        for (int k = 0; k < 100 && !stop; ++k) {
            std::byte x{0x33};
            if (::send(fd, &x, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(250ms);
        }
    });
    qv::Instant began = qv::now();
    auto r = frame(b.get());
    auto took = qv::now() - began;
    stop = true;
    trickler.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(kind_is(r.error(), qv::errc::timed_out)) << r.error().message();
    EXPECT_GE(took, 3900ms);
    EXPECT_LT(took, 6s);  // well short of the 25 s the trickle would take
}

TEST(Frame, NoReadStartsAfterTheDeadline) {
    auto [a, b] = tcp_pair();
    Buf data = frame_bytes(Buf(16, std::byte{1}));
    write_raw(a.get(), data);
    ASSERT_TRUE(readable_within(b.get(), 2000));
    // The whole frame is there, yet the deadline has passed: nothing is taken.
    auto r = frame(b.get(), qv::now() - 1ms);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(kind_is(r.error(), qv::errc::timed_out));
    auto again = frame(b.get());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, Buf(16, std::byte{1}));
}

TEST(Frame, SlowButCompleteFrameWithinTheDeadlineIsRead) {
    auto [a, b] = tcp_pair();
    std::thread writer([fd = a.get()] {
        write_raw(fd, {std::byte{0}});
        std::this_thread::sleep_for(600ms);
        Buf rest{std::byte{16}};
        rest.resize(17, std::byte{1});
        write_raw(fd, rest);
    });
    auto r = frame(b.get());
    writer.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 16u);
}

TEST(Utf8, ValidatesLikeTheStandard) {
    struct Case {
        std::string_view s;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC1\xBF", false},      // overlong
        {"\xE0\x9F\xBF", false},  // overlong
        {"\xF0\x8F\xBF\xBF", false},
        {"\xED\xBF\xBF", false},  // surrogate
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82\x41", false},  // bad continuation
        {"\xF0\x90\x80", false},  // cut short
        {std::string_view("a\0b", 3), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::utf8::valid(c.s), c.ok) << testing::PrintToString(std::string(c.s));
}

}  // namespace
}  // namespace qv::channel
