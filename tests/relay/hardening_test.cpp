// qv-relay as an internet service: half-closed pairs, a log nobody reads, stalled pairs, floods
// of partial hellos, refusals the operator can see, draining on SIGTERM, and the small faults of
// its start-up. The real program over loopback sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "common/random.h"
#include "relay/options.h"
#include "tests/fixtures/run.h"
#include "tests/relay/harness.h"

namespace {

using namespace relay_test;
using relay::Role;

// What a shell command line writes to standard output.
std::string run_output(const std::string& command) {
    return qv::test::run_collect({"/bin/sh", "-c", command}).out;
}

// --- half-close

TEST(RelayHardening, HalfClosedSideStillReceivesEverythingTheOtherSends) {
    for (bool host_closes : {true, false}) {
        RelayProcess relay;
        Pair p = paired(relay.address(), qv::random());
        int closer = host_closes ? p.host.get() : p.joiner.get();
        int other = host_closes ? p.joiner.get() : p.host.get();
        std::string first = pattern(1 << 20, 1), second = pattern(1 << 20, 2);
        // The closer sends its mebibyte and shuts its sending side; only then does the other
        // side start sending, so nothing of it can have crossed before the half-close.
        send_text(closer, first);
        ASSERT_EQ(::shutdown(closer, SHUT_WR), 0);
        EXPECT_TRUE(read_exactly(other, first.size(), 20s) == first) << "closer " << host_closes;
        EXPECT_TRUE(closed_within(other, 5s)) << "the end of the stream is passed on";
        std::thread writer([&] { send_text(other, second); });
        // Compared whole, not printed: a mebibyte in a failure message helps nobody.
        EXPECT_TRUE(read_exactly(closer, second.size(), 20s) == second)
            << "the half-closed side got less or other than was sent; closer " << host_closes;
        writer.join();
        // The other side ends too: the pair is over, both directions complete.
        ASSERT_EQ(::shutdown(other, SHUT_WR), 0);
        EXPECT_TRUE(closed_within(closer, 5s));
        auto end = relay.wait_line_with("session end");
        ASSERT_TRUE(end);
        EXPECT_NE(end->find(host_closes ? "reason=host-closed" : "reason=joiner-closed"),
                  std::string::npos)
            << *end;
        EXPECT_NE(end->find("host_to_joiner=1048576 joiner_to_host=1048576"), std::string::npos)
            << *end;
    }
}

// Everything until the end of the stream, or nothing when it did not end within `limit`.
std::optional<std::string> read_to_end(int fd, qv::Duration limit) {
    std::string out;
    qv::Instant end = qv::now() + limit;
    for (;;) {
        auto left = end - qv::now();
        if (left <= qv::Duration::zero()) return std::nullopt;
        auto got = read_within(fd, 1 << 16, left);
        if (!got) return std::nullopt;
        if (got->empty()) return out;
        out += *got;
    }
}

// The second side keeps sending mebibytes after the first side's end was passed on to it, then
// ends its own stream at once: its end reaches the relay while most of what it sent is still
// queued there (in the kernel's buffers and the relay's pipe). All of it must still arrive, and
// the pair ends as closed by the side that ended first.
TEST(RelayHardening, BothSidesHalfCloseAndEveryByteArrives) {
    struct Case {
        bool host_first;
        size_t first_bytes, second_bytes;
        bool late_reader;  // the first side starts reading only when the way to it is full
    };
    const Case cases[] = {
        {true, 8 << 20, 8 << 20, false}, {false, 8 << 20, 8 << 20, false},
        {true, 8 << 20, 8 << 20, true},  {false, 8 << 20, 8 << 20, true},
        {true, 0, 2 << 20, true},        {false, 0, 2 << 20, true},
        {true, 3 << 20, 1, true},        {false, 3 << 20, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.host_first ? "host" : "joiner") << " first, "
                                        << c.first_bytes << " then " << c.second_bytes << " bytes"
                                        << (c.late_reader ? ", late reader" : ""));
        RelayProcess relay;
        Pair p = paired(relay.address(), qv::random());
        int first = c.host_first ? p.host.get() : p.joiner.get();
        int second = c.host_first ? p.joiner.get() : p.host.get();
        std::string a = pattern(c.first_bytes, 3), b = pattern(c.second_bytes, 4);
        std::thread first_writer([&] {
            send_text(first, a);
            ASSERT_EQ(::shutdown(first, SHUT_WR), 0);
        });
        auto got_a = read_to_end(second, 30s);
        first_writer.join();
        ASSERT_TRUE(got_a) << "the first side's end was not passed on";
        EXPECT_TRUE(*got_a == a) << "got " << got_a->size() << " of " << a.size();
        std::thread second_writer([&] {
            send_text(second, b);
            ASSERT_EQ(::shutdown(second, SHUT_WR), 0);
        });
        // A late reader lets the relay's way towards it fill up first, so that the second
        // side's end reaches the relay while the relay cannot pass anything on.
        if (c.late_reader) std::this_thread::sleep_for(300ms);
        auto got_b = read_to_end(first, 30s);
        second_writer.join();
        ASSERT_TRUE(got_b) << "the second side's end was not passed on";
        EXPECT_TRUE(*got_b == b) << "got " << got_b->size() << " of " << b.size();
        auto end = relay.wait_line_with("session end");
        ASSERT_TRUE(end);
        EXPECT_NE(end->find(c.host_first ? "reason=host-closed" : "reason=joiner-closed"),
                  std::string::npos)
            << *end;
        size_t up = c.host_first ? a.size() : b.size(), down = c.host_first ? b.size() : a.size();
        EXPECT_NE(end->find("host_to_joiner=" + std::to_string(up) +
                            " joiner_to_host=" + std::to_string(down)),
                  std::string::npos)
            << *end;
    }
}

// --- the log

TEST(RelayHardening, StandardErrorThatNobodyReadsNeverStopsTheRelay) {
    // With /proc the relay writes through a non-blocking descriptor of its own; without it (a
    // mount namespace of this test's own, /proc unmounted) through the shared blocking one.
    for (bool with_proc : {true, false}) {
        SCOPED_TRACE(with_proc ? "with /proc" : "without /proc");
        // A free port for the relay, whose own lines go to a pipe this test never reads.
        uint16_t port;
        {
            auto probe = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::yes);
            ASSERT_TRUE(probe.ok());
            port = qv::net::local_address(probe->get())->port;
        }
        qv::net::Address addr{0x7f000001, port};
        qv::ChildOptions opt;
        opt.in = opt.out = qv::Stream::null;
        opt.err = qv::Stream::pipe;
        std::vector<std::string> argv = {relay_path(), "--listen", qv::net::format_address(addr),
                                         "--max-per-address", "4000"};
        if (!with_proc) {
            argv.insert(argv.begin(), {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                       "umount -l /proc && exec \"$0\" \"$@\""});
        }
        auto child = qv::spawn(argv, opt);
        ASSERT_TRUE(child.ok());
        struct Reap {
            pid_t pid;
            ~Reap() { qv::kill_and_reap(pid); }
        } reap{child->pid};
        for (int i = 0; i < 200; ++i) {
            auto c = qv::net::connect_tcp(addr, 100ms);
            if (c) break;
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(qv::try_wait(child->pid), std::nullopt) << "the relay did not start";
        std::string up = "from the host", down = "from the joiner";
        for (int i = 0; i < 2000; ++i) {
            qv::u128 room = qv::random();
            Pair p;
            p.host = connect_to(addr);
            send_text(p.host.get(), hello_text(Role::host, room));
            ASSERT_EQ(read_within(p.host.get(), 1, 5s), "R") << "session " << i;
            p.joiner = connect_to(addr);
            send_text(p.joiner.get(), hello_text(Role::joiner, room) + down);
            send_text(p.host.get(), up);
            ASSERT_EQ(read_exactly(p.joiner.get(), 1 + up.size(), 5s), "P" + up) << "session " << i;
            ASSERT_EQ(read_exactly(p.host.get(), 1 + down.size(), 5s), "P" + down)
                << "session " << i;
        }
        // The lines that did not fit were dropped and counted, never waited for.
        EXPECT_EQ(qv::try_wait(child->pid), std::nullopt);
    }
}

// --- memory of a stalled pair

// Bytes the relay holds for its connections on `port`: the kernel memory of its own sockets'
// queues (ss -tm: receive and send allocations) and the bytes in its pipes.
size_t relay_held_bytes(pid_t pid, uint16_t port) {
    std::string ss = run_output("ss -tmnH state established '( sport = :" + std::to_string(port) +
                                " )' 2>/dev/null");
    size_t total = 0;
    std::regex skmem(R"(skmem:\(r(\d+),rb\d+,t(\d+),tb\d+,f\d+,w(\d+))");
    for (std::sregex_iterator it(ss.begin(), ss.end(), skmem), end; it != end; ++it) {
        total += std::stoul((*it)[1]) + std::max(std::stoul((*it)[2]), std::stoul((*it)[3]));
    }
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec).string().rfind("pipe:", 0) != 0) continue;
        int fd = ::open(e.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) total += static_cast<size_t>(queued);
        ::close(fd);
    }
    return total;
}

// Sends as much as the connection takes within `limit`, never blocking.
size_t flood(int fd, qv::Duration limit) {
    std::string chunk = pattern(64 * 1024, 3);
    size_t sent = 0;
    qv::Instant end = qv::now() + limit;
    while (qv::now() < end) {
        ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    return sent;
}

// What README.md states for the default buffers: about 12 times --buffer.
const size_t kPairMemoryBound = 13 * relay::Config{}.buffer;

TEST(RelayHardening, StalledPairHoldsNoMoreThanItsBound) {
    RelayProcess relay;
    Pair p = paired(relay.address(), qv::random());
    // Both sides send as fast as they can; neither reads.
    std::thread a([&] { flood(p.host.get(), 1500ms); });
    std::thread b([&] { flood(p.joiner.get(), 1500ms); });
    a.join();
    b.join();
    size_t held = relay_held_bytes(relay.pid(), relay.address().port);
    std::printf("held by the relay for one stalled pair: %zu bytes\n", held);
    EXPECT_GT(held, 64u * 1024) << "the measurement sees the queues";
    EXPECT_LT(held, kPairMemoryBound) << "bytes held by the relay for one stalled pair";
    // The pair still works once its sides read again: nothing was lost or reordered, which the
    // other tests check byte for byte; here it is enough that it is alive.
    EXPECT_FALSE(read_within(p.host.get(), 1, 1ms) == std::string());
}

// --- floods of partial hellos

TEST(RelayHardening, PartialHellosFillingTheBudgetDoNotStopARealHost) {
    RelayProcess relay({"--max-connections", "300", "--hello-timeout", "60s"});
    // 300 connections from three addresses each send a piece of a hello and stop there.
    std::vector<qv::Fd> partial;
    for (size_t i = 0; i < 300; ++i) {
        partial.push_back(connect_to(relay.address(), 0x7f000a01 + static_cast<uint32_t>(i % 3)));
        send_text(partial.back().get(), "QV11H");
    }
    std::this_thread::sleep_for(300ms);
    // A real host from a fresh address is registered: the oldest partial hello made way for it.
    qv::Fd host = registered_host(relay.address(), 4242, 0x7f000b01);
    EXPECT_TRUE(closed_within(partial.front().get(), 2s)) << "the oldest was evicted";
    EXPECT_FALSE(read_within(partial.back().get(), 1, 1ms)) << "the newest was kept";
    // The host pairs as usual, and the waiting host is never evicted by more partial hellos.
    for (size_t i = 0; i < 50; ++i) {
        partial.push_back(connect_to(relay.address(), 0x7f000a01));
        send_text(partial.back().get(), "QV1");
    }
    qv::Fd joiner = connect_to(relay.address(), 0x7f000b02);
    send_text(joiner.get(), hello_text(Role::joiner, 4242));
    EXPECT_EQ(read_within(joiner.get(), 1, 5s), "P");
    EXPECT_EQ(read_within(host.get(), 1, 5s), "P");
}

// --- floods of waiting rooms

// The result of a host's hello: its answer byte, "" when it was closed, nothing when nothing came.
std::optional<std::string> host_answer(int fd) {
    return read_within(fd, 1, 5s);
}

TEST(RelayHardening, WaitingRoomFloodFromManyAddressesLeavesRoomForHonestPairs) {
    RelayProcess relay({"--max-rooms", "2000"});
    // 210 addresses in 42 /24s, each with 12 hosts waiting in rooms nobody will join: far under
    // the connections one address may hold, and more rooms than the table takes.
    std::vector<qv::Fd> flood;
    for (uint32_t prefix = 0; prefix < 42; ++prefix) {
        for (uint32_t host = 1; host <= 5; ++host) {
            for (int k = 0; k < 12; ++k) {
                flood.push_back(connect_to(relay.address(), 0x7f640000 | prefix << 8 | host));
                send_text(flood.back().get(), hello_text(Role::host, qv::random()));
            }
        }
    }
    size_t waiting = 0;
    for (const auto& fd : flood) waiting += host_answer(fd.get()) == "R";
    // Honest pairs from other networks, each computer in one room, all meet.
    size_t met = 0;
    for (uint32_t i = 0; i < 20; ++i) {
        relay::Room room = qv::random();
        qv::Fd h = connect_to(relay.address(), 0x7fc80001 + (i << 8));
        send_text(h.get(), hello_text(Role::host, room));
        if (host_answer(h.get()) != "R") continue;
        qv::Fd j = connect_to(relay.address(), 0x7fc90001 + (i << 8));
        send_text(j.get(), hello_text(Role::joiner, room));
        met += read_within(j.get(), 1, 5s) == "P" && read_within(h.get(), 1, 5s) == "P";
    }
    EXPECT_EQ(met, 20u) << waiting << " flooding hosts wait";
    EXPECT_LE(waiting, 42u * 5 * 8);
    // The addresses that hit their cap are named, a few lines at a time.
    EXPECT_TRUE(relay.wait_line_with("refused reason=rooms-per-address from=127.100."));
    auto lines = relay.lines();
    EXPECT_LT(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("reason=rooms-per-address") != std::string::npos;
                            }),
              20);
}

TEST(RelayHardening, WaitingRoomsArePerAddressAndPerPrefix) {
    RelayProcess relay({"--max-rooms-per-address", "2", "--max-rooms-per-prefix", "3", "--metrics",
                        "127.0.0.1:0"});
    auto metrics = relay.metrics_address();
    struct Case {
        uint32_t source;
        const char* answer;  // "R" registered, "" closed
    };
    // 127.7.7.0/24 holds three rooms over two addresses; 127.7.8.0/24 is another network.
    const Case cases[] = {
        {0x7f070701, "R"}, {0x7f070701, "R"}, {0x7f070701, ""},  // third of one address
        {0x7f070702, "R"}, {0x7f070702, ""},                     // fourth of the prefix
        {0x7f070801, "R"},
    };
    std::vector<qv::Fd> kept;
    relay::Room room = 100;
    for (const Case& c : cases) {
        kept.push_back(connect_to(relay.address(), c.source));
        send_text(kept.back().get(), hello_text(Role::host, ++room));
        EXPECT_EQ(host_answer(kept.back().get()), c.answer) << std::hex << c.source;
    }
    // A connection still in its hello, or a joiner, takes no room.
    qv::Fd joiner = connect_to(relay.address(), 0x7f070701);
    send_text(joiner.get(), hello_text(Role::joiner, 101));
    EXPECT_EQ(read_within(joiner.get(), 1, 5s), "P");
    // The pair gave its host's room back: 127.7.7.1 may wait again.
    qv::Fd again = connect_to(relay.address(), 0x7f070701);
    send_text(again.get(), hello_text(Role::host, 200));
    EXPECT_EQ(host_answer(again.get()), "R");
    // A host that leaves gives its room back too.
    kept[1].reset();
    std::this_thread::sleep_for(200ms);
    qv::Fd after = connect_to(relay.address(), 0x7f070701);
    send_text(after.get(), hello_text(Role::host, 201));
    EXPECT_EQ(host_answer(after.get()), "R");
    std::string text = http_get(metrics, "/metrics");
    EXPECT_EQ(metric(text, R"(qv_relay_refusals_total{reason="rooms-per-address"})"), 1) << text;
    EXPECT_EQ(metric(text, R"(qv_relay_refusals_total{reason="rooms-per-prefix"})"), 1) << text;
}

TEST(RelayHardening, FullRelayRefusesAnAddressAtItsCapBeforeEvictingAnyone) {
    RelayProcess relay(
        {"--max-connections", "10", "--max-per-address", "3", "--hello-timeout", "60s"});
    // Seven clients of seven networks and three of one address, all in their hello: full.
    std::vector<qv::Fd> others;
    for (uint32_t i = 0; i < 7; ++i) {
        others.push_back(connect_to(relay.address(), 0x7f0c0001 + (i << 8)));
        send_text(others.back().get(), "QV11H");
    }
    std::vector<qv::Fd> crowd;
    for (int i = 0; i < 3; ++i) {
        crowd.push_back(connect_to(relay.address(), 0x7f0d0001));
        send_text(crowd.back().get(), "QV1");
    }
    std::this_thread::sleep_for(200ms);
    // The fourth of that address is refused for it; nobody else's partial hello makes way.
    qv::Fd fourth = connect_to(relay.address(), 0x7f0d0001);
    EXPECT_TRUE(closed_within(fourth.get(), 2s));
    EXPECT_FALSE(read_within(others.front().get(), 1, 300ms)) << "evicted for a refused client";
    // A newcomer within its share still takes the oldest partial hello's place.
    qv::Fd host = registered_host(relay.address(), 77, 0x7f0e0001);
    EXPECT_TRUE(closed_within(others.front().get(), 2s));
}

TEST(RelayHardening, ConnectionsPerAddressPrefixAreCapped) {
    RelayProcess relay({"--max-per-prefix", "3", "--max-per-address", "2"});
    std::vector<qv::Fd> kept;
    // Three from one /24, over two addresses: the fourth of the prefix is refused.
    kept.push_back(registered_host(relay.address(), 1, 0x7f050501));
    kept.push_back(registered_host(relay.address(), 2, 0x7f050501));
    kept.push_back(registered_host(relay.address(), 3, 0x7f050502));
    qv::Fd refused = connect_to(relay.address(), 0x7f050503);
    EXPECT_TRUE(closed_within(refused.get(), 2s));
    // The neighbouring /24 has its own allowance.
    kept.push_back(registered_host(relay.address(), 4, 0x7f050601));
}

// --- what the operator sees

TEST(RelayHardening, EveryRefusalAndEndIsCountedAndLogged) {
    RelayProcess relay({"--metrics", "127.0.0.1:0", "--max-per-address", "3", "--max-rooms", "1",
                        "--hello-timeout", "300ms", "--room-timeout", "1s"});
    auto metrics = relay.metrics_address();
    ASSERT_NE(metrics.port, 0);
    // Garbage, many times: every one is counted, the lines about it are limited.
    for (int i = 0; i < 40; ++i) {
        qv::Fd g = connect_to(relay.address());
        send_text(g.get(), "GET / HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(closed_within(g.get(), 2s));
    }
    {  // A late hello (and the two silent ones below).
        qv::Fd late = connect_to(relay.address());
        send_text(late.get(), "QV11");
        EXPECT_TRUE(closed_within(late.get(), 3s));
    }
    {  // A full room table, a duplicate host, an unknown room, a full address.
        qv::Fd first = registered_host(relay.address(), 7);
        qv::Fd second = connect_to(relay.address());
        send_text(second.get(), hello_text(Role::host, 8));
        EXPECT_TRUE(closed_within(second.get(), 2s));
        qv::Fd dup = connect_to(relay.address());
        send_text(dup.get(), hello_text(Role::host, 7));
        EXPECT_TRUE(closed_within(dup.get(), 2s));
        second.reset();
        dup.reset();
        std::this_thread::sleep_for(100ms);
        qv::Fd unknown = connect_to(relay.address());
        send_text(unknown.get(), hello_text(Role::joiner, 9));
        EXPECT_TRUE(closed_within(unknown.get(), 2s));
        unknown.reset();
        std::this_thread::sleep_for(100ms);
        qv::Fd b = connect_to(relay.address());
        qv::Fd c = connect_to(relay.address());
        qv::Fd over = connect_to(relay.address());
        EXPECT_TRUE(closed_within(over.get(), 2s));
        // The two that say nothing run out of time.
        EXPECT_TRUE(closed_within(b.get(), 2s));
        EXPECT_TRUE(closed_within(c.get(), 2s));
        // The waiting host's room runs out.
        EXPECT_TRUE(closed_within(first.get(), 3s));
    }
    {  // One session that ends normally.
        Pair p = paired(relay.address(), qv::random());
        p.host.reset();
        EXPECT_TRUE(closed_within(p.joiner.get(), 3s));
    }
    std::this_thread::sleep_for(300ms);
    std::string status;
    std::string text = http_get(metrics, "/metrics", &status);
    EXPECT_NE(status.find(" 200"), std::string::npos) << status;
    const std::pair<const char*, double> expected[] = {
        {R"(qv_relay_refusals_total{reason="garbage"})", 40},
        {R"(qv_relay_refusals_total{reason="hello-timeout"})", 3},
        {R"(qv_relay_refusals_total{reason="rooms-full"})", 1},
        {R"(qv_relay_refusals_total{reason="room-taken"})", 1},
        {R"(qv_relay_refusals_total{reason="room-unknown"})", 1},
        {R"(qv_relay_refusals_total{reason="per-address"})", 1},
        {R"(qv_relay_refusals_total{reason="max-connections"})", 0},
        {R"(qv_relay_rooms_expired_total)", 1},
        {R"(qv_relay_session_ends_total{reason="host-closed"})", 1},
        {R"(qv_relay_sessions_started_total)", 1},
        {R"(qv_relay_rooms_waiting)", 0},
        {R"(qv_relay_pairs_active)", 0},
        {R"(qv_relay_log_lines_dropped_total)", 0},
    };
    for (const auto& [sample, value] : expected) {
        EXPECT_EQ(metric(text, sample), value) << sample << "\n" << text;
    }
    EXPECT_GE(metric(text, R"(qv_relay_connections{phase="hello"})"), 0) << text;
    EXPECT_GE(metric(text, R"(qv_relay_bytes_total{direction="host_to_joiner"})"), 0) << text;
    EXPECT_NE(text.find("# TYPE qv_relay_refusals_total counter"), std::string::npos) << text;
    // The refusals are in the log with their reason and address, the repeated ones limited.
    size_t garbage_lines = 0;
    for (const auto& l : relay.lines()) {
        if (l.find("refused reason=garbage from=127.0.0.1") != std::string::npos) ++garbage_lines;
    }
    EXPECT_GE(garbage_lines, 1u);
    EXPECT_LT(garbage_lines, 40u);
    for (const char* reason : {"hello-timeout", "rooms-full", "room-taken", "room-unknown",
                               "per-address", "room-expired"}) {
        EXPECT_TRUE(relay.wait_line_with(std::string("reason=") + reason, 1s)) << reason;
    }
    // Anything but the metrics path is not found.
    http_get(metrics, "/other", &status);
    EXPECT_NE(status.find(" 404"), std::string::npos) << status;
}

TEST(RelayHardening, PairRateCapHoldsAPairToItsRateAndLosesNothing) {
    RelayProcess relay({"--max-pair-rate", "1m"});
    Pair p = paired(relay.address(), qv::random());
    std::string data = pattern(4 << 20, 9);
    std::thread sender([&] { send_text(p.host.get(), data); });
    // Unlimited, loopback moves the 4 MiB in milliseconds; at 1 MiB a second, with a second's
    // worth to start with and a few pipe loads of overshoot, well under 3 MiB come in 800 ms.
    std::string got;
    qv::Instant start = qv::now();
    while (qv::now() - start < 800ms) {
        auto piece = read_within(p.joiner.get(), 1 << 20, 800ms - (qv::now() - start));
        if (!piece || piece->empty()) break;
        got += *piece;
    }
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), size_t{3} << 20);
    auto rest = read_exactly(p.joiner.get(), data.size() - got.size(), 15s);
    sender.join();
    ASSERT_TRUE(rest);
    EXPECT_TRUE(got + *rest == data) << "bytes changed on the way";
    // The other direction shares the cap and still passes.
    send_text(p.joiner.get(), "back");
    EXPECT_EQ(read_exactly(p.host.get(), 4, 5s), "back");
}

TEST(RelayHardening, IdleClientsDoNotHoldTheMetricsEndpoint) {
    RelayProcess relay({"--metrics", "127.0.0.1:0"});
    auto metrics = relay.metrics_address();
    std::vector<qv::Fd> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(connect_to(metrics));
    std::this_thread::sleep_for(100ms);
    std::string status;
    std::string text = http_get(metrics, "/metrics", &status);
    EXPECT_NE(text.find("qv_relay_rooms_waiting"), std::string::npos) << status;
}

// --- signals (the drain period itself: timeouts_test.cpp)

TEST(RelayHardening, SecondTerminationAndInterruptEndAtOnce) {
    for (bool twice : {true, false}) {
        RelayProcess relay;  // the default drain period is long
        Pair p = paired(relay.address(), qv::random());
        if (twice) {
            ::kill(relay.pid(), SIGTERM);
            ASSERT_TRUE(relay.wait_line_with("draining"));
            send_text(p.host.get(), "x");
            ASSERT_EQ(read_within(p.joiner.get(), 1, 2s), "x");
        }
        ::kill(relay.pid(), twice ? SIGTERM : SIGINT);
        EXPECT_TRUE(closed_within(p.host.get(), 3s));
        EXPECT_TRUE(closed_within(p.joiner.get(), 3s));
        EXPECT_EQ(relay.signal_and_wait(0, 3s), 0);
    }
}

TEST(RelayHardening, HangupIsHarmless) {
    RelayProcess relay;
    Pair p = paired(relay.address(), qv::random());
    ::kill(relay.pid(), SIGHUP);
    std::this_thread::sleep_for(300ms);
    send_text(p.host.get(), "still here");
    EXPECT_EQ(read_exactly(p.joiner.get(), 10, 2s), "still here");
    Pair q = paired(relay.address(), qv::random());
    EXPECT_EQ(qv::try_wait(relay.pid()), std::nullopt);
}

// --- small ones

TEST(RelayHardening, OpenFileLimitTooSmallToServeAnyoneRefusesToStart) {
    // Bounded: a relay that starts anyway would otherwise serve until the test is killed.
    std::string out = run_output("(ulimit -n 18; exec timeout 5 " + relay_path() +
                                 " --listen 127.0.0.1:0) 2>&1; echo exit=$?");
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
    EXPECT_NE(out.find("open-file limit"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
}

TEST(RelayHardening, UnknownOptionIsNamedAsSuch) {
    std::string out = run_output(relay_path() + " --bogus 2>&1; echo exit=$?");
    EXPECT_NE(out.find("unknown option --bogus"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=2"), std::string::npos) << out;
}

TEST(RelayHardening, SessionEndCountsTheBytesDelivered) {
    RelayProcess relay;
    Pair p = paired(relay.address(), qv::random());
    // The joiner reads nothing while the host sends more than the way can hold, then the host's
    // connection is reset: what was still in the relay is lost, and not counted as passed on.
    int small = 64 * 1024;
    ::setsockopt(p.joiner.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    flood(p.host.get(), 800ms);
    linger hard{1, 0};
    ::setsockopt(p.host.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    p.host.reset();
    auto end = relay.wait_line_with("session end");
    ASSERT_TRUE(end);
    size_t received = 0;
    for (;;) {
        auto got = read_within(p.joiner.get(), 1 << 16, 3s);
        if (!got || got->empty()) break;
        received += got->size();
    }
    EXPECT_NE(end->find("host_to_joiner=" + std::to_string(received) + " "), std::string::npos)
        << *end << " but the joiner received " << received;
}

}  // namespace

namespace {

using namespace relay_test;
using relay::Role;

// --- PROXY v2 from trusted front ends

TEST(RelayProxy, TrustedFrontEndsClientsAreLimitedByTheirOwnAddress) {
    RelayProcess relay({"--proxy-from", "127.0.0.0/30", "--proxy-from", "127.0.9.9",
                        "--max-per-address", "2", "--metrics", "127.0.0.1:0"});
    // Through the front end (127.0.0.1): two clients of 10.0.0.5 and one of 10.0.0.6.
    auto through = [&](uint32_t client, uint16_t port, relay::Role role, relay::Room room) {
        qv::Fd fd = connect_to(relay.address(), 0x7f000001);
        // The header and the hello in separate pieces, as a slow front end might send them.
        std::string bytes = proxy_header(client, port) + hello_text(role, room);
        for (auto [from, n] : {std::pair{0, 7}, {7, 12}, {19, 1000}}) {
            std::string piece = bytes.substr(from, n);
            ::send(fd.get(), piece.data(), piece.size(), MSG_NOSIGNAL);  // may have been refused
            std::this_thread::sleep_for(20ms);
        }
        return fd;
    };
    qv::Fd a = through(0x0a000005, 5001, Role::host, 1);
    EXPECT_EQ(read_within(a.get(), 1, 5s), "R");
    qv::Fd b = through(0x0a000005, 5002, Role::host, 2);
    EXPECT_EQ(read_within(b.get(), 1, 5s), "R");
    qv::Fd c = through(0x0a000005, 5003, Role::host, 3);
    EXPECT_TRUE(closed_within(c.get(), 2s)) << "third connection of 10.0.0.5";
    qv::Fd d = through(0x0a000006, 5004, Role::joiner, 1);
    EXPECT_EQ(read_within(d.get(), 1, 5s), "P");
    EXPECT_EQ(read_within(a.get(), 1, 5s), "P");
    send_text(d.get(), "through the front end");
    EXPECT_EQ(read_exactly(a.get(), 21, 5s), "through the front end");
    // The front end's own address has no share of its own to use up.
    EXPECT_TRUE(relay.wait_line_with("refused reason=per-address from=10.0.0.5"));
    // Every listed network is trusted: 127.0.9.9 may send a header too.
    qv::Fd e = connect_to(relay.address(), 0x7f000909);
    send_text(e.get(), proxy_header(0x0a000007, 1) + hello_text(Role::host, 4));
    EXPECT_EQ(read_within(e.get(), 1, 5s), "R");
}

TEST(RelayProxy, FrontEndsOwnConnectionsHaveItsAddressShare) {
    RelayProcess relay({"--proxy-from", "127.0.0.1/32", "--max-per-address", "2"});
    const std::string answers[] = {"R", "R", ""};
    std::vector<qv::Fd> kept;
    relay::Room room = 300;
    for (const std::string& answer : answers) {
        kept.push_back(connect_to(relay.address(), 0x7f000001));
        send_text(kept.back().get(), local_proxy_header() + hello_text(Role::host, ++room));
        EXPECT_EQ(read_within(kept.back().get(), 1, 5s), answer) << "connection " << kept.size();
    }
}

TEST(RelayProxy, HealthChecksAreCountedAsSuchNotAsRefusals) {
    RelayProcess relay({"--proxy-from", "127.0.0.1/32", "--metrics", "127.0.0.1:0"});
    auto metrics = relay.metrics_address();
    // A front end's checks: a bare connection, or its LOCAL header, each closed or reset.
    for (bool header : {false, true}) {
        for (bool reset : {false, true}) {
            qv::Fd check = connect_to(relay.address(), 0x7f000001);
            if (header) send_text(check.get(), local_proxy_header());
            std::this_thread::sleep_for(50ms);
            if (reset) {
                linger l{1, 0};
                ::setsockopt(check.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
        }
    }
    // A client that leaves during its hello is a refusal still.
    { qv::Fd client = connect_to(relay.address(), 0x7f000002); }
    std::this_thread::sleep_for(300ms);
    std::string text = http_get(metrics, "/metrics");
    EXPECT_EQ(metric(text, "qv_relay_health_checks_total"), 4) << text;
    EXPECT_EQ(metric(text, R"(qv_relay_refusals_total{reason="hello-closed"})"), 1) << text;
}

TEST(RelayProxy, HeaderFromAnUntrustedAddressOrNoneFromATrustedOneIsRefused) {
    RelayProcess relay(
        {"--proxy-from", "127.0.0.1/32", "--metrics", "127.0.0.1:0", "--hello-timeout", "30s"});
    auto metrics = relay.metrics_address();
    // 127.0.0.2 is not a front end: its header is refused, whatever it claims.
    qv::Fd untrusted = connect_to(relay.address(), 0x7f000002);
    send_text(untrusted.get(), proxy_header(0x0a000001, 1) + hello_text(Role::host, 5));
    EXPECT_TRUE(closed_within(untrusted.get(), 2s));
    // It may still speak for itself.
    qv::Fd plain = registered_host(relay.address(), 6, 0x7f000002);
    // The front end must send the header first: a bare hello, or a damaged header, is refused.
    const std::string bad[] = {
        hello_text(Role::host, 7),
        proxy_header(0x0a000001, 1).replace(12, 1, "\x31"),         // version 3
        proxy_header(0x0a000001, 1).replace(12, 1, "\x22"),         // unknown command
        proxy_header(0x0a000001, 1).replace(13, 1, "\x21"),         // TCP over IPv6
        proxy_header(0x0a000001, 1).replace(14, 2, "\x04\x00", 2),  // longer than allowed
    };
    for (const auto& bytes : bad) {
        qv::Fd c = connect_to(relay.address(), 0x7f000001);
        send_text(c.get(), bytes);
        EXPECT_TRUE(closed_within(c.get(), 2s));
    }
    // A health check's LOCAL header is the front end speaking for itself.
    qv::Fd local = connect_to(relay.address(), 0x7f000001);
    send_text(local.get(), local_proxy_header() + hello_text(Role::host, 8));
    EXPECT_EQ(read_within(local.get(), 1, 5s), "R");
    std::this_thread::sleep_for(200ms);
    std::string text = http_get(metrics, "/metrics");
    EXPECT_EQ(metric(text, R"(qv_relay_refusals_total{reason="proxy-untrusted"})"), 1) << text;
    EXPECT_EQ(metric(text, R"(qv_relay_refusals_total{reason="proxy-missing"})"), 5) << text;
    EXPECT_EQ(metric(text, R"(qv_relay_rooms_waiting)"), 2) << text;
}

}  // namespace
