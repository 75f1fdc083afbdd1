// Connection attempts and the relay meeting against the test relay.
#include "core/src/peer/attempt.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/src/peer/state.h"
#include "tests/channel/raw_peer.h"
#include "tests/channel/relay_fixture.h"

namespace qv::peer {
namespace {

using namespace std::chrono_literals;
using channel::Invite;
using channel::test::key_of;
using channel::test::ScriptedRelay;
using channel::test::TestRelay;

bool kind_is(const std::error_code& ec, qv::errc kind) {
    return qv::is(ec, kind);
}

// Puts the process-wide peer state into a fresh armed generation and gives it.
qv::u128 arm() {
    auto s = state();
    reset(*s, "", codes::kReady);
    s->generation = qv::random();
    s->armed = true;
    return s->generation;
}

Invite relay_invite(const qv::net::Address& relay, qv::u128 room = qv::random()) {
    Invite invite = Invite::fresh_relay(relay);
    invite.room = room;
    return invite;
}

class RelayMeeting : public testing::Test {
  protected:
    void SetUp() override { generation = arm(); }
    void TearDown() override {
        auto s = state();
        reset(*s, "", codes::kReady);
    }
    Attempt host() const { return Attempt::begin(generation, Side::host, qv::now()); }
    Attempt joiner() const { return Attempt::begin(generation, Side::joiner, qv::now()); }

    qv::u128 generation = 0;
    TestRelay relay;
};

TEST(AttemptRecord, DeadlinesAndOpen) {
    qv::u128 g = arm();
    qv::Instant t0 = qv::now();
    Attempt host = Attempt::begin(g, Side::host, t0);
    Attempt joiner = Attempt::begin(g, Side::joiner, t0);
    EXPECT_EQ(host.side, Side::host);
    EXPECT_EQ(joiner.side, Side::joiner);
    EXPECT_EQ(host.deadline - t0, qv::Duration(180s));
    EXPECT_EQ(joiner.deadline - t0, qv::Duration(20s));

    // A driven clock: the attempt is open up to, not at, its deadline.
    EXPECT_TRUE(Attempt::open(host, t0 + 179s));
    EXPECT_FALSE(Attempt::open(host, t0 + 180s));
    EXPECT_TRUE(Attempt::open(joiner, t0 + 19999ms));
    EXPECT_FALSE(Attempt::open(joiner, t0 + 20s));

    Attempt other = Attempt::begin(g + 1, Side::host, t0);
    EXPECT_FALSE(Attempt::open(other, t0));
    {
        auto s = state();
        s->armed = false;
    }
    EXPECT_FALSE(Attempt::open(host, t0));
    {
        auto s = state();
        reset(*s, "Sessione terminata", codes::kEnded);
    }
    EXPECT_FALSE(Attempt::open(host, t0));  // generation 0 now
}

TEST(AttemptRecord, RelayHelloLayout) {
    qv::u128 room = (qv::u128{0x0102030405060708} << 64) | 0x090a0b0c0d0e0f10;
    auto h = relay_hello(Side::host, room);
    auto j = relay_hello(Side::joiner, 1);
    std::vector<std::byte> expect_h = channel::test::bytes("QV11H");  // magic, role
    for (int b = 1; b <= 16; ++b)
        expect_h.push_back(static_cast<std::byte>(b));  // room, big-endian
    EXPECT_EQ(std::vector<std::byte>(h.begin(), h.end()), expect_h);
    std::vector<std::byte> expect_j = channel::test::bytes("QV11J");
    expect_j.resize(20, std::byte{0});
    expect_j.push_back(std::byte{1});
    EXPECT_EQ(std::vector<std::byte>(j.begin(), j.end()), expect_j);
}

TEST_F(RelayMeeting, HostAndJoinerMeetAndTalk) {
    Invite invite = relay_invite(relay.address());
    auto hosted = std::async(std::launch::async, [&] { return Attempt::dial(host(), invite); });
    ASSERT_TRUE(relay.wait_registered(invite.room));
    auto joined = Attempt::dial(joiner(), invite);
    auto h = hosted.get();
    ASSERT_TRUE(joined.ok()) << joined.error().message();
    ASSERT_TRUE(h.ok()) << h.error().message();

    ASSERT_TRUE(joined->send("Q SUMMARY").ok());
    EXPECT_EQ(h->recv().value(), "Q SUMMARY");
    std::vector<std::byte> big(channel::kMaxMessage, std::byte{0x77});
    ASSERT_TRUE(h->send_bytes(big).ok());
    EXPECT_EQ(joined->recv_bytes().value(), big);

    auto hellos = relay.hellos();
    ASSERT_EQ(hellos.size(), 2u);
    EXPECT_EQ(hellos[0], relay_hello(Side::host, invite.room));
    EXPECT_EQ(hellos[1], relay_hello(Side::joiner, invite.room));
}

TEST_F(RelayMeeting, JoinerWithAnotherKeyFailsTheHandshakeOnBothSides) {
    Invite invite = relay_invite(relay.address());
    Invite wrong = invite;
    wrong.key = key_of(std::byte{0x01});
    auto hosted = std::async(std::launch::async, [&] { return Attempt::dial(host(), invite); });
    ASSERT_TRUE(relay.wait_registered(invite.room));
    auto joined = Attempt::dial(joiner(), wrong);
    auto h = hosted.get();
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(kind_is(h.error(), qv::errc::invalid_data));
    ASSERT_FALSE(joined.ok());
    EXPECT_TRUE(kind_is(joined.error(), qv::errc::unexpected_eof));
}

TEST_F(RelayMeeting, JoinerOfAnUnknownRoomSeesEndOfFile) {
    auto joined = Attempt::dial(joiner(), relay_invite(relay.address()));
    ASSERT_FALSE(joined.ok());
    EXPECT_TRUE(kind_is(joined.error(), qv::errc::unexpected_eof)) << joined.error().message();
}

TEST_F(RelayMeeting, HostStopsWaitingSoonAfterItsAttemptEnds) {
    enum class End { stop, disarm, new_generation };
    for (End end : {End::stop, End::disarm, End::new_generation}) {
        SCOPED_TRACE(static_cast<int>(end));
        generation = arm();
        Invite invite = relay_invite(relay.address());
        auto hosted = std::async(std::launch::async, [&] { return Attempt::dial(host(), invite); });
        ASSERT_TRUE(relay.wait_registered(invite.room));
        std::this_thread::sleep_for(400ms);  // a few wait rounds pass
        qv::Instant ended = qv::now();
        {
            auto s = state();
            if (end == End::stop) reset(*s, "Sessione terminata", codes::kEnded);
            if (end == End::disarm) s->armed = false;
            if (end == End::new_generation) s->generation = qv::random();
        }
        auto h = hosted.get();
        auto took = qv::now() - ended;
        ASSERT_FALSE(h.ok());
        EXPECT_TRUE(kind_is(h.error(), qv::errc::invalid_data));
        // One 150 ms round, with room for a loaded machine; far below the 4 s read time-out.
        EXPECT_LT(took, 1500ms);
        EXPECT_EQ(state()->status, end == End::stop ? "Sessione terminata" : "");
    }
}

TEST_F(RelayMeeting, HostStopsAtItsDeadline) {
    Invite invite = relay_invite(relay.address());
    Attempt a = host();
    a.deadline = qv::now() + 300ms;
    qv::Instant began = qv::now();
    auto h = Attempt::dial(a, invite);
    auto took = qv::now() - began;
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(kind_is(h.error(), qv::errc::invalid_data));
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2000ms);
}

TEST_F(RelayMeeting, UnexpectedRelayAnswers) {
    using B = std::vector<std::byte>;
    auto b = [](std::string_view s) { return channel::test::bytes(s); };
    struct Case {
        const char* what;
        Side side;
        B answer;
        bool close;
        qv::errc expected;
    } cases[] = {
        {"joiner gets another byte", Side::joiner, b("X"), false, qv::errc::invalid_data},
        {"joiner gets R", Side::joiner, b("R"), false, qv::errc::invalid_data},
        {"joiner closed", Side::joiner, {}, true, qv::errc::unexpected_eof},
        {"host gets another byte first", Side::host, b("P"), false, qv::errc::invalid_data},
        {"host closed before R", Side::host, {}, true, qv::errc::unexpected_eof},
        {"host gets R then another byte", Side::host, b("RX"), false, qv::errc::invalid_data},
        {"host gets R then the end", Side::host, b("R"), true, qv::errc::invalid_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRelay scripted(c.answer, c.close);
        Attempt a = Attempt::begin(generation, c.side, qv::now());
        auto r = Attempt::dial(a, relay_invite(scripted.address()));
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(kind_is(r.error(), c.expected)) << r.error().message();
    }
}

TEST_F(RelayMeeting, JoinerWaitsNoLongerThanTheReadTimeOut) {
    ScriptedRelay silent({}, false);  // reads the hello and never answers
    qv::Instant began = qv::now();
    auto r = Attempt::dial(joiner(), relay_invite(silent.address()));
    auto took = qv::now() - began;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(kind_is(r.error(), qv::errc::timed_out)) << r.error().message();
    EXPECT_GE(took, 3900ms);
    EXPECT_LT(took, 6s);
}

TEST_F(RelayMeeting, DirectInviteOrUnreachableRelayFails) {
    Invite direct = Invite::fresh_direct(relay.address());
    auto r = Attempt::dial(joiner(), direct);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(kind_is(r.error(), qv::errc::invalid_data));
    EXPECT_TRUE(relay.hellos().empty());  // nothing was sent to the relay

    // A port with no listener: the connect error passes unchanged.
    auto listener = qv::net::listen_tcp({0x7F000001, 0}, qv::net::Reuse::no);
    ASSERT_TRUE(listener.ok());
    auto closed = qv::net::local_address(listener->get()).value();
    listener->reset();
    auto refused = Attempt::dial(joiner(), relay_invite(closed));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), std::error_code(ECONNREFUSED, std::system_category()));
}

}  // namespace
}  // namespace qv::peer
