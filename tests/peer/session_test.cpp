// The session loop against a scripted peer over real loopback TCP, stepped one round at a time on
// the test's thread with the test's clock. The scripted peer speaks as the other computer would
// (a Mac or the Windows agent). The loop works on the process-wide peer state, which the command
// surface shares; the tests whose commands must read the same time drive the peer link's clock
// with the test's clock. What the scripted peer sends, and its going away, is in the session's
// socket before the next round: the kernel delivers loopback segments on its own time, which
// under load can be longer than a round's wait.
#include "core/src/peer/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

#include "common/net.h"
#include "core/src/peer/command.h"
#include "core/src/peer/state.h"
#include "tests/screen/fixture.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        peer::reset(*peer::state(), "", codes::kReady);
        {
            auto s = peer::state();
            s->generation = kGeneration;
            s->armed = true;
        }
        auto p = screen::test::channel_pair();
        peer_ = std::make_unique<channel::Channel>(std::move(p.far));
        session_fd_ = p.near.fd();
        loop_ = peer::session_loop(kGeneration, std::move(p.near), peer::record(), now_);
        ASSERT_TRUE(loop_->begin(peer::Route::relay));
    }
    void TearDown() override {
        loop_.reset();
        peer::reset(*peer::state(), "", codes::kReady);
        peer::drive_clock(nullptr);
    }

    // One round that keeps the session going.
    void step() {
        auto r = loop_->round();
        ASSERT_TRUE(r.ok()) << r.error().message();
        ASSERT_TRUE(*r) << "the session ended";
    }
    // One round that is to end the session: its error, success when it ended without one, and
    // would_block when it goes on.
    qv::Result<void> last_round() {
        auto r = loop_->round();
        if (!r) return r.error();
        if (*r) return qv::errc::would_block;
        return {};
    }
    // The next message of the session that is not a keep-alive, stepping rounds until it comes.
    std::string next() {
        for (int round = 0; round < 100; ++round) {
            while (peer_->readable(0ms).value()) {
                auto m = peer_->recv();
                if (!m) return "<" + m.error().message() + ">";
                if (*m != "PING") return *m;
            }
            auto r = loop_->round();
            if (!r) return "<" + r.error().message() + ">";
            if (!*r) return "<ended>";
        }
        return "<nothing>";
    }
    // The scripted peer sends `m`, which the session's socket then holds.
    void say(const std::string& m) {
        const size_t before = unread();
        ASSERT_TRUE(peer_->send(m).ok()) << m;
        const size_t frame = channel::kFrameHeader + m.size() + channel::noise::kTagLen;
        await([&] { return unread() >= before + frame; }, "\"" + m + "\" delivered");
    }
    // The other computer goes away; the session's socket has seen its end.
    void hang_up() {
        peer_.reset();
        await(
            [&] {
                pollfd p{session_fd_, POLLRDHUP, 0};
                return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
            },
            "the end of the stream delivered");
    }
    void advance(std::chrono::milliseconds d) { clock_ms_ += d.count(); }
    // Lets the command surface read the test's clock too.
    void drive_commands() { peer::drive_clock(now_); }

    // Bytes that have arrived on the session's socket and that it has not read.
    size_t unread() const {
        int n = 0;
        EXPECT_EQ(::ioctl(session_fd_, FIONREAD, &n), 0);
        return static_cast<size_t>(n);
    }
    // Waits for the kernel, without a round of the session: a generous limit, not a timing.
    static void await(const std::function<bool()>& done, const std::string& what) {
        const qv::Instant limit = qv::now() + 10s;
        while (!done()) {
            ASSERT_LT(qv::now(), limit) << what;
            std::this_thread::sleep_for(1ms);
        }
    }

    static constexpr qv::u128 kGeneration = 0x1234;
    std::atomic<int64_t> clock_ms_{0};
    peer::Now now_ = [this] { return qv::Instant{} + std::chrono::milliseconds(clock_ms_.load()); };
    std::unique_ptr<channel::Channel> peer_;
    int session_fd_ = -1;  // the session's end of the stream, owned by the loop
    std::unique_ptr<peer::SessionLoop> loop_;
};

TEST_F(Session, StartsAndAnswersACheckAtOnce) {
    EXPECT_EQ(peer::state()->status, "Relay principale · sessione cifrata di 15 minuti");
    EXPECT_TRUE(peer::state()->connected);
    say("Q CHECK");
    EXPECT_EQ(next(), "R MAC 1");
    EXPECT_FALSE(peer::state()->busy);
}

TEST_F(Session, MessagesArrivingTogetherAreTakenOneARound) {
    // Both in one write: the first round reads both from the socket and takes the keep-alive;
    // the request, left in the channel with nothing on the socket, is the next round's.
    const std::string ping = "PING", check = "Q CHECK";
    std::span<const std::byte> both[] = {qv::net::bytes(ping), qv::net::bytes(check)};
    ASSERT_TRUE(peer_->send_all(both).ok());
    const size_t frames = 2 * (channel::kFrameHeader + channel::noise::kTagLen) + 11;
    await([&] { return unread() >= frames; }, "both delivered");
    step();
    EXPECT_EQ(unread(), 0u);
    EXPECT_EQ(next(), "R MAC 1");
}

TEST_F(Session, BeginsAndRunsOnlyInItsGeneration) {
    auto p = screen::test::channel_pair();
    auto stale = peer::session_loop(kGeneration + 1, std::move(p.near), peer::record(), now_);
    peer::state()->status = "kept";
    EXPECT_FALSE(stale->begin(peer::Route::direct));
    EXPECT_EQ(peer::state()->status, "kept");
    auto r = stale->round();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
}

TEST_F(Session, StoresAnswersToItsOwnRequests) {
    drive_commands();
    struct Step {
        const char* word;
        const char* answer;
        const char* stored;
    } steps[] = {
        {"CHECK", "WIN 1", "READY Windows 1.0"},
        {"SUMMARY", "WINDOWS 10 4 101 8192 4096 500000 100000 60 4",
         "Windows 10 · 4 CPU · n.d. · RAM libera 4096/8192 MiB · disco libero 100000/500000 MiB · "
         "avvio 60 min · stampa attiva"},
        {"POWER", "BATTERY 100", "BATTERY 100%"},
        {"PRINT", "UNAVAILABLE", "UNAVAILABLE"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(peer::command(s.word), "PENDING");
        EXPECT_EQ(peer::command("RESULT"), "PENDING");
        EXPECT_EQ(peer::command("CHECK"), "BUSY");  // one request at a time
        EXPECT_EQ(next(), std::string("Q ") + s.word);
        say(std::string("R ") + s.answer);
        step();  // the answer is taken in one round
        EXPECT_EQ(peer::command("RESULT"), s.stored);
        EXPECT_EQ(peer::view().status, s.stored);
    }
    // A result lasts 60 s; the other side keeps in touch meanwhile, so the session stays up.
    for (int64_t t = 14000; t < 60000; t += 14000) {
        clock_ms_ = t;
        say("PING");
        step();
    }
    clock_ms_ = 59999;
    say("PING");
    step();
    EXPECT_EQ(peer::command("RESULT"), "UNAVAILABLE");
    clock_ms_ = 60000;
    say("PING");
    step();
    EXPECT_EQ(peer::command("RESULT"), "CONNECTED");
}

// A message that ends the session with a protocol error, and the request of ours pending, if any.
struct ProtocolCase {
    const char* message;
    const char* pending;
};
void PrintTo(const ProtocolCase& c, std::ostream* out) {
    *out << '"' << c.message << '"' << (c.pending ? " while a request is pending" : "");
}

class ProtocolErrors : public Session, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolErrors, EndTheSession) {
    const ProtocolCase& c = GetParam();
    if (c.pending) {
        ASSERT_EQ(peer::command(c.pending), "PENDING");
        EXPECT_EQ(next(), std::string("Q ") + c.pending);
    }
    say(c.message);
    auto end = last_round();
    ASSERT_FALSE(end.ok()) << c.message;
    EXPECT_TRUE(qv::is(end.error(), qv::errc::invalid_data))
        << c.message << ": " << end.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Session, ProtocolErrors,
    ::testing::Values(ProtocolCase{"R BATTERY 101", "POWER"}, ProtocolCase{"R READY", "CHECK"},
                      ProtocolCase{"R MAC 1", nullptr}, ProtocolCase{"X", nullptr},
                      ProtocolCase{"HELLO", nullptr}, ProtocolCase{"Q NOPE", nullptr},
                      ProtocolCase{"Q check", nullptr}, ProtocolCase{"D x ASK VIEW", nullptr},
                      ProtocolCase{"D 12", nullptr}));

TEST_F(Session, SecondRequestWhileOneRunsEndsTheSession) {
    peer::state()->busy = true;  // a request of the other side is being carried out
    say("Q SUMMARY");
    EXPECT_TRUE(qv::is(last_round().error(), qv::errc::invalid_data));
}

TEST_F(Session, DesktopRequestDuringPendingRequestIsRefused) {
    ASSERT_EQ(peer::command("POWER"), "PENDING");
    EXPECT_EQ(next(), "Q POWER");
    say("D 5 ASK VIEW");
    EXPECT_EQ(next(), "D 5 END");
}

TEST_F(Session, SilenceEndsItWithoutError) {
    advance(14999ms);
    step();
    advance(1ms);  // 15 s without a message
    EXPECT_TRUE(last_round().ok());
}

TEST_F(Session, FifteenMinutesEndItWithoutError) {
    // The peer keeps talking every 14 s until just before the 15 minutes are up.
    for (int64_t t = 14000; t < 900000; t += 14000) {
        clock_ms_ = t;
        say("PING");
        step();
    }
    clock_ms_ = 899999;
    say("PING");
    step();  // just under 900 s (the peer has never been silent for 15 s): still running
    clock_ms_ = 900000;
    say("PING");
    EXPECT_TRUE(last_round().ok());
}

TEST_F(Session, RequestWithoutAnswerFor305SecondsEndsTheSession) {
    drive_commands();
    ASSERT_EQ(peer::command("POWER"), "PENDING");
    EXPECT_EQ(next(), "Q POWER");
    for (int64_t t = 14000; t < 305000; t += 14000) {  // the peer stays in touch, never answers
        clock_ms_ = t;
        say("PING");
        step();
    }
    clock_ms_ = 304999;
    say("PING");
    step();
    EXPECT_EQ(peer::command("RESULT"), "PENDING");
    clock_ms_ = 305000;
    say("PING");
    EXPECT_TRUE(last_round().ok());
    EXPECT_EQ(peer::view().status, "Timeout · verifica l’esito sul dispositivo");
}

TEST_F(Session, StopEndsItWithoutError) {
    EXPECT_EQ(peer::command("STOP"), "CLOSED");
    EXPECT_TRUE(last_round().ok());
}

TEST_F(Session, TheOtherSideClosingIsAnUnexpectedEnd) {
    hang_up();
    EXPECT_TRUE(qv::is(last_round().error(), qv::errc::unexpected_eof));
}

TEST_F(Session, KeepAliveEveryThreeSeconds) {
    for (int ping = 0; ping < 2; ++ping) {
        advance(2999ms);  // the first PING goes 3 s after the session start, the next 3 s later
        step();
        EXPECT_FALSE(peer_->readable(20ms).value());
        advance(1ms);
        step();
        ASSERT_TRUE(peer_->readable(2s).value());
        EXPECT_EQ(*peer_->recv(), "PING");
    }
}

}  // namespace
}  // namespace qv
