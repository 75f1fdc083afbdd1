// Two computers' relay meetings and a real Noise channel through the qv-relay program.
#include "core/src/channel/channel.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "core/src/channel/invite.h"
#include "core/src/channel/invite2.h"
#include "core/src/peer/attempt.h"
#include "core/src/peer/state.h"
#include "tests/relay/harness.h"

namespace qv {
namespace {

using namespace relay_test;
using peer::Attempt;
using peer::Side;

class RelayChannel : public testing::Test {
  protected:
    void SetUp() override {
        auto s = peer::state();
        peer::reset(*s, "", codes::kReady);
        s->generation = qv::random();
        s->armed = true;
        generation = s->generation;
    }
    void TearDown() override {
        auto s = peer::state();
        peer::reset(*s, "", codes::kReady);
    }
    Attempt attempt(Side side) const { return Attempt::begin(generation, side, qv::now()); }
    channel::Invite invite() const { return channel::Invite::fresh_relay(relay.address()); }
    // The joiner's meeting. The joiner may come before the host has registered: the relay then
    // closes it, and the session program tries again a little later.
    std::optional<channel::Channel> join(const channel::Invite& inv) const {
        for (int i = 0; i < 20; ++i) {
            auto j = Attempt::dial(attempt(Side::joiner), inv);
            if (j) return std::move(*j);
            EXPECT_TRUE(qv::is(j.error(), qv::errc::unexpected_eof)) << j.error().message();
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    RelayProcess relay;
    qv::u128 generation = 0;
};

std::vector<std::byte> message(size_t size, size_t seed) {
    std::vector<std::byte> m(size);
    for (size_t i = 0; i < size; ++i) m[i] = static_cast<std::byte>((i * 31 + seed * 7) & 0xff);
    return m;
}

TEST_F(RelayChannel, SessionRunsEndToEndAndEndsForBoth) {
    channel::Invite inv = invite();
    auto host =
        std::async(std::launch::async, [&] { return Attempt::dial(attempt(Side::host), inv); });
    std::optional<channel::Channel> joiner = join(inv);
    ASSERT_TRUE(joiner);
    auto h = host.get();
    ASSERT_TRUE(h.ok()) << h.error().message();
    channel::Channel& hc = *h;

    // Texts and the largest binary messages, both ways, interleaved.
    ASSERT_TRUE(joiner->send("Q SUMMARY").ok());
    EXPECT_EQ(*hc.recv(), "Q SUMMARY");
    ASSERT_TRUE(hc.send("R SUMMARY macOS 14.5 · CPU 12%").ok());
    EXPECT_EQ(*joiner->recv(), "R SUMMARY macOS 14.5 · CPU 12%");
    std::thread up([&] {
        for (size_t i = 0; i < 64; ++i) ASSERT_TRUE(hc.send_bytes(message(32752, i)).ok());
    });
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_TRUE(joiner->send_bytes(message(16 + i, i)).ok());
        auto got = joiner->recv_bytes();
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, message(32752, i)) << "message " << i;
    }
    up.join();
    for (size_t i = 0; i < 64; ++i) {
        auto got = hc.recv_bytes();
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, message(16 + i, i)) << "message " << i;
    }
    EXPECT_TRUE(relay.wait_line_with("session start"));

    // The host's computer ends the session: the joiner's channel sees the end of the stream.
    { channel::Channel gone = std::move(hc); }
    auto after = joiner->recv();
    ASSERT_FALSE(after.ok());
    EXPECT_TRUE(qv::is(after.error(), qv::errc::unexpected_eof)) << after.error().message();
    joiner.reset();  // the session program closes its channel once the session has ended
    EXPECT_TRUE(relay.wait_line_with("reason=host-closed"));
}

// Protocol-2 relay invites name their relay: an IPv6 address (QUORVANE_RELAY=[::1]:PORT) or a
// host name, met on a relay that listens on both families.
TEST_F(RelayChannel, Protocol2InvitesMeetAtAnIpv6RelayAndAtAHostName) {
    RelayProcess both({"--listen", "[::]:0"});
    for (const std::string host : {"[::1]", "localhost"}) {
        auto setting = host + ":" + std::to_string(both.port());
        auto endpoint = channel::relay_endpoint2_from(setting.c_str());
        ASSERT_TRUE(endpoint) << setting;
        channel::Invite inv = channel::fresh_relay2(*endpoint);
        auto h =
            std::async(std::launch::async, [&] { return Attempt::dial(attempt(Side::host), inv); });
        std::optional<channel::Channel> joiner = join(inv);
        ASSERT_TRUE(joiner) << setting;
        auto hc = h.get();
        ASSERT_TRUE(hc.ok()) << setting << ": " << hc.error().message();
        ASSERT_TRUE(joiner->send("Q SUMMARY").ok());
        EXPECT_EQ(*hc->recv(), "Q SUMMARY") << setting;
    }
    EXPECT_TRUE(both.wait_line_with("session start"));
}

TEST_F(RelayChannel, ChannelWithAnotherKeyFailsThroughTheRelay) {
    channel::Invite inv = invite();
    channel::Invite wrong = inv;
    wrong.key[0] ^= std::byte{1};
    auto host =
        std::async(std::launch::async, [&] { return Attempt::dial(attempt(Side::host), inv); });
    std::this_thread::sleep_for(300ms);  // registered and waiting
    auto j = Attempt::dial(attempt(Side::joiner), wrong);
    EXPECT_FALSE(j.ok());
    EXPECT_TRUE(relay.wait_line_with("session start"));
    auto h = host.get();
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(qv::is(h.error(), qv::errc::invalid_data)) << h.error().message();
    // Both gave up: the relay ends the pair and says so.
    EXPECT_TRUE(relay.wait_line_with("session end"));
}

TEST_F(RelayChannel, HostThatStopsWaitingFreesTheRoom) {
    channel::Invite inv = invite();
    auto host =
        std::async(std::launch::async, [&] { return Attempt::dial(attempt(Side::host), inv); });
    std::this_thread::sleep_for(300ms);  // registered and waiting
    qv::Instant stop = qv::now();
    {
        auto s = peer::state();
        peer::reset(*s, "Sessione terminata", codes::kEnded);
    }
    auto h = host.get();
    EXPECT_FALSE(h.ok());
    EXPECT_LT(qv::now() - stop, 2s);
    // The room is gone: a joiner of that invite is closed without pairing.
    {
        auto s = peer::state();
        s->generation = generation;
        s->armed = true;
    }
    std::this_thread::sleep_for(100ms);
    auto j = Attempt::dial(attempt(Side::joiner), inv);
    ASSERT_FALSE(j.ok());
    EXPECT_TRUE(qv::is(j.error(), qv::errc::unexpected_eof)) << j.error().message();
}

}  // namespace
}  // namespace qv
