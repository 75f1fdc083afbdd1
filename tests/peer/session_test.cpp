// The session loop against a scripted peer over real loopback TCP, with a driven clock for the
// long limits. The scripted peer speaks as the other computer would (a Mac or the Windows agent).
#include "core/src/peer/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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
        clock_ms_ = 0;
        peer::drive_clock(now_);
        peer::reset(*peer::state(), "");
        {
            auto s = peer::state();
            s->generation = kGeneration;
            s->armed = true;
        }
        auto p = screen::test::channel_pair();
        peer_ = std::make_unique<channel::Channel>(std::move(p.far));
        ours_ = std::make_unique<channel::Channel>(std::move(p.near));
    }
    void TearDown() override {
        peer::reset(*peer::state(), "");
        if (done_.valid()) done_.wait();
        peer::drive_clock(nullptr);
    }

    void start() {
        done_ = std::async(std::launch::async, [this] {
            return peer::session(kGeneration, std::move(*ours_), peer::Route::relay, qv::Instant{});
        });
        for (int i = 0; i < 200 && !peer::state()->connected; ++i) std::this_thread::sleep_for(5ms);
    }
    // The next message of the session that is not a keep-alive.
    std::string next() {
        for (;;) {
            auto m = peer_->recv();
            if (!m) return "<" + m.error().message() + ">";
            if (*m != "PING") return *m;
        }
    }
    void say(const std::string& m) { ASSERT_TRUE(peer_->send(m).ok()) << m; }
    // The session's end, waiting at most 10 s.
    qv::Result<void> ended() {
        if (done_.wait_for(10s) != std::future_status::ready) return qv::errc::would_block;
        return done_.get();
    }
    void advance(std::chrono::milliseconds d) { clock_ms_ += d.count(); }

    static constexpr qv::u128 kGeneration = 0x1234;
    std::atomic<int64_t> clock_ms_{0};
    peer::Now now_ = [this] { return qv::Instant{} + std::chrono::milliseconds(clock_ms_.load()); };
    std::unique_ptr<channel::Channel> peer_, ours_;
    std::future<qv::Result<void>> done_;
};

TEST_F(Session, StartsAndAnswersACheckAtOnce) {
    start();
    EXPECT_EQ(peer::state()->status, "Relay principale · sessione cifrata di 15 minuti");
    EXPECT_TRUE(peer::state()->connected);
    say("Q CHECK");
    EXPECT_EQ(next(), "R MAC 1");
    EXPECT_FALSE(peer::state()->busy);
}

TEST_F(Session, StoresAnswersToItsOwnRequests) {
    start();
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
        std::string result;
        for (int i = 0; i < 200 && (result = peer::command("RESULT")) == "PENDING"; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(result, s.stored);
        EXPECT_EQ(peer::view().status, s.stored);
    }
    advance(60s);  // a result lasts 60 s (the session needs messages to stay up)
    say("PING");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer::command("RESULT"), "CONNECTED");
}

TEST_F(Session, ProtocolErrorsEndTheSession) {
    // Each case on a fresh session: the message, and whether a request of ours is pending.
    struct Case {
        const char* message;
        const char* pending;
    } cases[] = {
        {"R BATTERY 101", "POWER"}, {"R READY", "CHECK"},
        {"R MAC 1", nullptr},       {"X", nullptr},
        {"HELLO", nullptr},         {"Q NOPE", nullptr},
        {"Q check", nullptr},       {"D x ASK VIEW", nullptr},
        {"D 12", nullptr},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        start();
        if (c.pending) {
            ASSERT_EQ(peer::command(c.pending), "PENDING");
            EXPECT_EQ(next(), std::string("Q ") + c.pending);
        }
        say(c.message);
        auto end = ended();
        EXPECT_TRUE(qv::is(end.error(), qv::errc::invalid_data))
            << c.message << ": " << end.error().message();
    }
}

TEST_F(Session, SecondRequestWhileOneRunsEndsTheSession) {
    start();
    peer::state()->busy = true;  // a request of the other side is being carried out
    say("Q SUMMARY");
    EXPECT_TRUE(qv::is(ended().error(), qv::errc::invalid_data));
}

TEST_F(Session, DesktopRequestDuringPendingRequestIsRefused) {
    start();
    ASSERT_EQ(peer::command("POWER"), "PENDING");
    EXPECT_EQ(next(), "Q POWER");
    say("D 5 ASK VIEW");
    EXPECT_EQ(next(), "D 5 END");
}

TEST_F(Session, SilenceAndTheFifteenMinutesEndItWithoutError) {
    start();
    advance(14999ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(done_.wait_for(0s), std::future_status::timeout);
    advance(1ms);  // 15 s without a message
    EXPECT_TRUE(ended().ok());

    TearDown();
    SetUp();
    start();
    // The peer keeps talking every 14 s until just before the 15 minutes are up.
    for (int64_t t = 14000; t < 900000; t += 14000) {
        clock_ms_ = t;
        say("PING");
        std::this_thread::sleep_for(60ms);  // the loop takes it before time moves on
    }
    clock_ms_ = 899999;
    say("PING");
    std::this_thread::sleep_for(200ms);
    // Just under 900 s have passed (the peer has never been silent for 15 s): still running.
    EXPECT_EQ(done_.wait_for(0s), std::future_status::timeout);
    clock_ms_ = 900000;
    say("PING");
    EXPECT_TRUE(ended().ok());
}

TEST_F(Session, RequestWithoutAnswerFor305SecondsEndsTheSession) {
    start();
    ASSERT_EQ(peer::command("POWER"), "PENDING");
    EXPECT_EQ(next(), "Q POWER");
    for (int64_t t = 14000; t < 305000; t += 14000) {  // the peer stays in touch, never answers
        clock_ms_ = t;
        say("PING");
        std::this_thread::sleep_for(40ms);
    }
    clock_ms_ = 304999;
    say("PING");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer::command("RESULT"), "PENDING");
    clock_ms_ = 305000;
    say("PING");
    EXPECT_TRUE(ended().ok());
    EXPECT_EQ(peer::view().status, "Timeout · verifica l’esito sul dispositivo");
}

TEST_F(Session, StopAndTheOtherSideClosing) {
    start();
    EXPECT_EQ(peer::command("STOP"), "CLOSED");
    EXPECT_TRUE(ended().ok());

    TearDown();
    SetUp();
    start();
    peer_.reset();  // the other computer goes away
    EXPECT_TRUE(qv::is(ended().error(), qv::errc::unexpected_eof));
}

TEST_F(Session, KeepAliveEveryThreeSeconds) {
    start();
    advance(2999ms);  // the first PING goes 3 s after the session start
    EXPECT_FALSE(peer_->readable(400ms).value());
    advance(1ms);
    ASSERT_TRUE(peer_->readable(2s).value());
    EXPECT_EQ(*peer_->recv(), "PING");
    advance(2999ms);
    EXPECT_FALSE(peer_->readable(400ms).value());
    advance(1ms);
    ASSERT_TRUE(peer_->readable(2s).value());
    EXPECT_EQ(*peer_->recv(), "PING");
}

}  // namespace
}  // namespace qv
