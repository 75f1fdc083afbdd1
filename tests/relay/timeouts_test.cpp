// The relay's time limits with time stepped by the test instead of waited for: the relay's
// server runs in this process on a thread of its own and reads a driven clock. After each step a
// hang-up signal, which the relay ignores, wakes its event loop; the loop's line for it says the
// step has been seen, and the loop runs its timers before it writes that line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/random.h"
#include "relay/server.h"
#include "tests/fixtures/driven_clock.h"
#include "tests/relay/harness.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;
using relay::Role;

class SteppedRelay {
  public:
    explicit SteppedRelay(relay::Config config = {}) {
        // Blocked in every thread (the server's thread is made after this), so the signals wait
        // for the server's signal descriptor.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGHUP);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        log_read_.reset(ends[0]);
        log_write_.reset(ends[1]);
        config.listen = relay::SocketAddress{relay::mapped_ipv4(0x7f000001), 0, false};
        config.listen_given = true;
        auto server = relay::Server::create(config, log_write_.get(), clock_.fn());
        EXPECT_TRUE(server.ok());
        if (!server) return;
        server_ = std::move(*server);
        address_ = {0x7f000001, server_->address().port};
        thread_ = std::thread([this] {
            (void)server_->run(signals_.get(), notifier_);
            served_ = true;
        });
        EXPECT_TRUE(line_with("listening on"));
    }
    ~SteppedRelay() {
        if (!thread_.joinable()) return;
        // A relay that stopped by itself must leave no signal behind for the next one.
        if (!served_) ::kill(::getpid(), SIGINT);
        thread_.join();
    }

    qv::net::Address address() const { return address_; }

    // Moves the relay's time on by `d` and waits until its event loop has seen it.
    void step(qv::Duration d) {
        clock_.advance(d);
        ::kill(::getpid(), SIGHUP);
        ASSERT_TRUE(line_with("hangup ignored")) << "the event loop did not wake";
    }

    void signal(int number) { ::kill(::getpid(), number); }
    // The server's run has returned.
    bool served() const { return served_; }

    // The next line of the relay's that holds `text`, skipping others; nothing within 5 s.
    std::optional<std::string> line_with(std::string_view text) {
        const qv::Instant until = qv::now() + 5s;
        while (qv::now() < until) {
            for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.find(text) != std::string::npos) return line;
            }
            pollfd in{log_read_.get(), POLLIN, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - qv::now());
            if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
            char piece[4096];
            const ssize_t n = ::read(log_read_.get(), piece, sizeof piece);
            if (n <= 0) break;
            buffer_.append(piece, static_cast<size_t>(n));
        }
        return std::nullopt;
    }

  private:
    qv::test::DrivenClock clock_;
    qv::Fd signals_, log_read_, log_write_;
    relay::Notifier notifier_;
    std::unique_ptr<relay::Server> server_;
    qv::net::Address address_;
    std::thread thread_;
    std::atomic<bool> served_{false};
    std::string buffer_;
};

// Sends one byte each way through the pair.
void exchange(Pair& p) {
    send_text(p.host.get(), "k");
    ASSERT_EQ(read_within(p.joiner.get(), 1, 2s), "k");
    send_text(p.joiner.get(), "k");
    ASSERT_EQ(read_within(p.host.get(), 1, 2s), "k");
}

TEST(RelayTime, HelloMustArriveInTime) {
    SteppedRelay relay;  // 5 s for the whole hello
    qv::Fd silent = connect_to(relay.address());
    qv::Fd partial = connect_to(relay.address());
    send_text(partial.get(), "QV11H1234");
    // Once a later host is served, the relay has taken both connections in.
    qv::Fd host = registered_host(relay.address(), 76);
    relay.step(4s);
    qv::Fd late = connect_to(relay.address());
    (void)registered_host(relay.address(), 75);
    EXPECT_FALSE(read_within(silent.get(), 1, 1ms)) << "closed too early";
    relay.step(1s);
    EXPECT_TRUE(closed_within(silent.get(), 2s));
    EXPECT_TRUE(closed_within(partial.get(), 2s));
    // The deadline counts from each connection's own start; a hello in time is served.
    send_text(late.get(), hello_text(Role::host, 77));
    EXPECT_EQ(read_within(late.get(), 1, 2s), "R");
    relay.step(4s);
    EXPECT_FALSE(read_within(late.get(), 1, 1ms)) << "a registered host waits for its joiner";
}

TEST(RelayTime, RoomWaitsForItsJoinerOnlyUntilTheRoomTimeOut) {
    SteppedRelay relay;  // a host waits 200 s
    qv::u128 room = qv::random();
    qv::Fd host = registered_host(relay.address(), room);
    Pair made = paired(relay.address(), qv::random());
    for (int i = 0; i < 4; ++i) {
        relay.step(i < 3 ? 50s : 49s);
        exchange(made);  // a pair in use: not idle
    }
    EXPECT_FALSE(read_within(host.get(), 1, 1ms)) << "closed too early";
    relay.step(1s);
    EXPECT_TRUE(closed_within(host.get(), 2s));
    EXPECT_TRUE(relay.line_with("reason=room-expired"));
    qv::Fd joiner = connect_to(relay.address());
    send_text(joiner.get(), hello_text(Role::joiner, room));
    EXPECT_TRUE(closed_within(joiner.get(), 2s));
    // A pair made in time outlives the room time-out.
    relay.step(50s);
    exchange(made);
}

TEST(RelayTime, IdlePairIsClosedWhileABusyOneStays) {
    SteppedRelay relay;  // 60 s without a byte either way
    Pair idle = paired(relay.address(), qv::random());
    Pair busy = paired(relay.address(), qv::random());
    relay.step(59s);
    exchange(busy);
    EXPECT_FALSE(read_within(idle.host.get(), 1, 1ms)) << "closed too early";
    relay.step(1s);
    EXPECT_TRUE(reset_within(idle.host.get(), 2s));
    EXPECT_TRUE(reset_within(idle.joiner.get(), 2s));
    EXPECT_TRUE(relay.line_with("reason=idle"));
    relay.step(58s);  // 59 s since the busy pair's last bytes
    exchange(busy);
}

TEST(RelayTime, NoPairOutlastsTheLongestSession) {
    SteppedRelay relay;  // 16 minutes, however busy
    Pair p = paired(relay.address(), qv::random());
    for (int i = 0; i < 19; ++i) {
        relay.step(50s);
        exchange(p);
    }
    relay.step(10s);  // 960 s
    EXPECT_TRUE(reset_within(p.host.get(), 2s));
    EXPECT_TRUE(reset_within(p.joiner.get(), 2s));
    EXPECT_TRUE(relay.line_with("reason=max-session"));
}

TEST(RelayTime, AStoppingRelayLetsItsPairsRunOutTheDrainPeriodThenCutsThem) {
    SteppedRelay relay;  // 30 s to drain
    Pair p = paired(relay.address(), qv::random());
    send_text(p.host.get(), "delivered before the cut");
    EXPECT_EQ(read_exactly(p.joiner.get(), 24, 2s), "delivered before the cut");
    qv::Fd waiting = registered_host(relay.address(), qv::random());
    relay.signal(SIGTERM);
    EXPECT_TRUE(relay.line_with("draining: 1 pairs"));
    // New connections are refused; the waiting host, which nobody can join any more, goes.
    EXPECT_TRUE(closed_within(waiting.get(), 2s));
    qv::Fd late(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in dst = qv::net::to_sockaddr(relay.address());
    EXPECT_NE(::connect(late.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
    // The pair goes on passing bytes until the drain period ends.
    for (int i = 0; i < 3; ++i) {
        relay.step(9s);
        exchange(p);
    }
    EXPECT_FALSE(relay.served());
    relay.step(3s);
    // Reset, so neither side can take the cut for the other's clean end.
    EXPECT_TRUE(reset_within(p.host.get(), 2s));
    EXPECT_TRUE(reset_within(p.joiner.get(), 2s));
    EXPECT_TRUE(relay.line_with("reason=relay-stopping"));
    EXPECT_TRUE(relay.line_with("stopped"));
}

TEST(RelayTime, StalledPairEndsDespiteATrickleOfBytes) {
    SteppedRelay relay;
    Pair p = paired(relay.address(), qv::random());
    // The joiner never reads: the host sends until the relay takes nothing more from it.
    const std::string chunk = pattern(64 * 1024, 3);
    for (int quiet = 0; quiet < 3;) {
        ssize_t n = ::send(p.host.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            quiet = 0;
            continue;
        }
        pollfd out{p.host.get(), POLLOUT, 0};
        if (::poll(&out, 1, 20) == 0) ++quiet;
    }
    // A byte now and then, both ways, as a client that wants to hold the pair would send.
    for (int i = 0; i < 5; ++i) {
        ::send(p.host.get(), "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::send(p.joiner.get(), "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        relay.step(12s);
    }
    auto end = relay.line_with("session end");
    ASSERT_TRUE(end);
    EXPECT_NE(end->find("reason=stalled"), std::string::npos) << *end;
}

}  // namespace
}  // namespace relay_test
