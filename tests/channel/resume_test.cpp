// Resumable channels over real loopback TCP: a stream cut in the middle of traffic is replaced
// and every message arrives once and in order; a side that missed more than the other kept, or a
// reconnection that gives up, ends the channel with an error.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/channel/channel.h"
#include "tests/fixtures/loopback.h"

namespace qv::channel {
namespace {

using namespace std::chrono_literals;

const Key kKey = [] {
    Key k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::byte>(3 * i + 1);
    return k;
}();

// Where the two sides of a test find each other's fresh stream: the first to ask makes a
// loopback pair; each takes its own end and runs the handshake. `limit` streams in all; after
// that a reconnection gives up.
class Rendezvous {
  public:
    explicit Rendezvous(int limit) : limit_(limit) {}

    qv::Result<Channel> connect(Role role) {
        qv::Fd mine;
        {
            std::unique_lock lock(mu_);
            int& taken = role == Role::initiator ? taken_initiator_ : taken_responder_;
            if (taken == limit_) return qv::errc::unexpected_eof;
            while (static_cast<int>(pairs_.size()) <= taken) {
                auto [a, b] = test::tcp_pair();
                raw_.push_back({a.get(), b.get()});
                pairs_.push_back({std::move(a), std::move(b)});
            }
            auto& pair = pairs_[static_cast<size_t>(taken++)];
            mine = std::move(role == Role::initiator ? pair.first : pair.second);
        }
        return Channel::start(std::move(mine), role, kKey, kPeerPrologue2);
    }
    // Cuts the newest stream, as a link that went away does.
    void cut() {
        std::lock_guard lock(mu_);
        ::shutdown(raw_.back().first, SHUT_RDWR);
        ::shutdown(raw_.back().second, SHUT_RDWR);
    }

  private:
    std::mutex mu_;
    int limit_;
    int taken_initiator_ = 0, taken_responder_ = 0;
    std::vector<std::pair<qv::Fd, qv::Fd>> pairs_;
    std::vector<std::pair<int, int>> raw_;
};

struct Sides {
    Channel initiator;
    Channel responder;
};

Sides resumable_pair(Rendezvous& r, size_t keep = kResumeKeep) {
    auto responder = std::async(std::launch::async, [&] { return r.connect(Role::responder); });
    auto initiator = r.connect(Role::initiator);
    auto other = responder.get();
    EXPECT_TRUE(initiator.ok() && other.ok());
    if (!initiator || !other) std::abort();
    initiator->make_resumable([&r] { return r.connect(Role::initiator); }, keep);
    other->make_resumable([&r] { return r.connect(Role::responder); }, keep);
    return {std::move(*initiator), std::move(*other)};
}

TEST(Resume, ACutStreamLosesAndRepeatsNothing) {
    constexpr int kMessages = 3000;
    Rendezvous r(3);
    Sides sides = resumable_pair(r);
    Channel& a = sides.initiator;
    Channel& b = sides.responder;
    std::atomic<int> got{0};
    // Both ways at once, so each side's failure may come on a send or on a receive.
    auto traffic = [&got](Channel& ch, bool count) {
        std::vector<std::string> seen;
        for (int i = 0; i < kMessages; ++i) {
            if (!ch.send("m" + std::to_string(i))) return seen;
            auto m = ch.recv();
            if (!m) return seen;
            seen.push_back(*m);
            if (count) ++got;
        }
        return seen;
    };
    auto from_b = std::async(std::launch::async, traffic, std::ref(b), false);
    std::thread cutter([&] {
        while (got < kMessages / 3) std::this_thread::sleep_for(1ms);
        r.cut();
        while (got < 2 * kMessages / 3) std::this_thread::sleep_for(1ms);
        r.cut();
    });
    auto at_a = traffic(a, true);
    auto at_b = from_b.get();
    cutter.join();
    ASSERT_EQ(at_a.size(), static_cast<size_t>(kMessages));
    ASSERT_EQ(at_b.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        EXPECT_EQ(at_a[static_cast<size_t>(i)], "m" + std::to_string(i));
        EXPECT_EQ(at_b[static_cast<size_t>(i)], "m" + std::to_string(i));
    }
    EXPECT_EQ(a.resumes(), 2u);
    EXPECT_EQ(b.resumes(), 2u);
}

TEST(Resume, MissingMoreThanWasKeptEndsTheChannel) {
    Rendezvous r(2);
    Sides sides = resumable_pair(r, 64);  // keeps about the last message only
    Channel& a = sides.initiator;
    Channel& b = sides.responder;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(a.send("message " + std::to_string(i)).ok());
    r.cut();  // b read none of them, and finds the link silent
    auto at_b = std::async(std::launch::async, [&b] { return b.resume().ok() && b.recv().ok(); });
    auto sent = a.send("one more");
    EXPECT_FALSE(sent.ok());
    EXPECT_TRUE(qv::is(sent.error(), qv::errc::invalid_data));
    EXPECT_FALSE(a.resumable());
    EXPECT_FALSE(at_b.get());  // a dropped the fresh stream, and no third comes
}

TEST(Resume, AReconnectionThatGivesUpPassesTheFailureOn) {
    Rendezvous r(1);
    Sides sides = resumable_pair(r);
    Channel& a = sides.initiator;  // the responder's side stays idle: the cut ends both
    r.cut();
    auto received = a.recv();
    EXPECT_FALSE(received.ok());
    EXPECT_TRUE(qv::is(received.error(), qv::errc::unexpected_eof));
    EXPECT_FALSE(a.resumable());
    EXPECT_EQ(a.resumes(), 0u);
}

}  // namespace
}  // namespace qv::channel
