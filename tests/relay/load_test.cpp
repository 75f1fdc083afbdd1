// qv-relay under load on loopback: many pairs moving data at once, every byte checked, and
// many hosts waiting at once. Bounded in count and time.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/relay/harness.h"

namespace {

using namespace relay_test;
using relay::Role;

constexpr size_t kPairs = 1000;
constexpr size_t kStreamBytes = 1 << 20;
constexpr size_t kWaitingHosts = 10000;
constexpr size_t kShift = 1 << 16;

void raise_open_file_limit() {
    rlimit rl{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    rl.rlim_cur = rl.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
    ASSERT_GE(rl.rlim_cur, kWaitingHosts + 1000) << "the open-file limit is too low for the test";
}

// Source addresses 127.1.x.1, `per` connections on each, each in a /24 of its own: under the
// relay's per-address and per-prefix caps, and, with these options, under its caps of waiting
// rooms too.
const std::vector<std::string> kManyRooms = {"--max-rooms-per-address", "100",
                                             "--max-rooms-per-prefix", "100"};
uint32_t source(size_t i, size_t per) {
    return 0x7f010001 + (static_cast<uint32_t>(i / per) << 8);
}

// Each stream is a window into one random pattern at its own offset, so bytes delivered to the
// wrong connection, or in the wrong order, do not match.
struct Pattern {
    std::vector<char> bytes = std::vector<char>(kStreamBytes + kShift);
    Pattern() {
        std::mt19937_64 rng(20261231);
        for (auto& b : bytes) b = static_cast<char>(rng());
    }
    const char* stream(size_t id) const { return bytes.data() + (id * 4099) % kShift; }
};

struct End {
    qv::Fd fd;
    size_t out_stream, in_stream;
    size_t sent = 0, received = 0;
    bool corrupt = false;
};

TEST(RelayLoad, ThousandPairsMoveAMebibyteEachWayEveryByteChecked) {
    raise_open_file_limit();
    RelayProcess relay(kManyRooms);
    Pattern pattern;
    std::vector<End> ends(2 * kPairs);  // host of pair i at 2i, joiner at 2i+1
    std::vector<relay::Room> rooms(kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
        rooms[i] = (qv::u128{0xabcdef} << 64) | i;
        ends[2 * i].fd = connect_to(relay.address(), source(2 * i, 100));
        send_text(ends[2 * i].fd.get(), hello_text(Role::host, rooms[i]));
    }
    for (size_t i = 0; i < kPairs; ++i) {
        ASSERT_EQ(read_within(ends[2 * i].fd.get(), 1, 10s), "R") << "host " << i;
    }
    for (size_t i = 0; i < kPairs; ++i) {
        ends[2 * i + 1].fd = connect_to(relay.address(), source(2 * i + 1, 100));
        send_text(ends[2 * i + 1].fd.get(), hello_text(Role::joiner, rooms[i]));
    }
    qv::Fd ep(::epoll_create1(EPOLL_CLOEXEC));
    for (size_t e = 0; e < ends.size(); ++e) {
        ASSERT_EQ(read_within(ends[e].fd.get(), 1, 10s), "P") << "end " << e;
        ends[e].out_stream = e;
        ends[e].in_stream = e ^ 1;
        ASSERT_TRUE(qv::net::set_blocking(ends[e].fd.get(), qv::net::Blocking::no).ok());
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u64 = e;
        ASSERT_EQ(::epoll_ctl(ep.get(), EPOLL_CTL_ADD, ends[e].fd.get(), &ev), 0);
    }

    size_t done = 0;
    std::vector<char> buf(256 * 1024);
    std::vector<epoll_event> events(1024);
    qv::Instant deadline = qv::now() + 150s;
    while (done < ends.size() && qv::now() < deadline) {
        int n = ::epoll_wait(ep.get(), events.data(), static_cast<int>(events.size()), 1000);
        for (int k = 0; k < n; ++k) {
            End& e = ends[events[k].data.u64];
            bool was_done = e.sent == kStreamBytes && e.received == kStreamBytes;
            if ((events[k].events & EPOLLOUT) && e.sent < kStreamBytes) {
                ssize_t w = ::send(e.fd.get(), pattern.stream(e.out_stream) + e.sent,
                                   kStreamBytes - e.sent, MSG_NOSIGNAL);
                if (w > 0) e.sent += static_cast<size_t>(w);
                if (e.sent == kStreamBytes) {
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.u64 = events[k].data.u64;
                    ::epoll_ctl(ep.get(), EPOLL_CTL_MOD, e.fd.get(), &ev);
                }
            }
            if (events[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                ssize_t r = ::recv(e.fd.get(), buf.data(), buf.size(), 0);
                if (r == 0 || (r < 0 && errno != EAGAIN)) {
                    ADD_FAILURE() << "end " << events[k].data.u64 << " closed after " << e.received
                                  << " bytes";
                    return;
                }
                if (r > 0) {
                    size_t got = static_cast<size_t>(r);
                    if (e.received + got > kStreamBytes ||
                        std::memcmp(buf.data(), pattern.stream(e.in_stream) + e.received, got)) {
                        e.corrupt = true;
                    }
                    e.received += got;
                }
            }
            if (!was_done && e.sent == kStreamBytes && e.received >= kStreamBytes) ++done;
        }
    }
    size_t corrupt = 0, short_ends = 0;
    for (const End& e : ends) {
        corrupt += e.corrupt;
        short_ends += e.received != kStreamBytes;
    }
    EXPECT_EQ(corrupt, 0u) << "ends that received bytes other than their peer's stream";
    EXPECT_EQ(short_ends, 0u) << "ends that did not receive all of their peer's stream in time";

    // Every pair is gone once its hosts leave: the joiners are closed too.
    for (size_t i = 0; i < kPairs; ++i) ends[2 * i].fd.reset();
    for (size_t i = 0; i < kPairs; ++i) {
        ASSERT_TRUE(qv::net::set_blocking(ends[2 * i + 1].fd.get(), qv::net::Blocking::yes).ok());
        ASSERT_TRUE(closed_within(ends[2 * i + 1].fd.get(), 10s)) << "joiner " << i;
    }
    ends.clear();  // the joiners close too, as the session program does at the end of a stream
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayLoad, TenThousandHostsWaitAtOnce) {
    raise_open_file_limit();
    RelayProcess relay(kManyRooms);
    std::vector<qv::Fd> hosts(kWaitingHosts);
    for (size_t i = 0; i < kWaitingHosts; ++i) {
        hosts[i] = connect_to(relay.address(), source(i, 100));
        send_text(hosts[i].get(), hello_text(Role::host, qv::u128{i} << 64 | 0x5eed));
    }
    for (size_t i = 0; i < kWaitingHosts; ++i) {
        ASSERT_EQ(read_within(hosts[i].get(), 1, 10s), "R") << "host " << i;
    }
    // With all of them waiting the relay still pairs, promptly, whoever comes.
    for (size_t i : {size_t{0}, size_t{4999}, kWaitingHosts - 1}) {
        qv::Fd joiner = connect_to(relay.address(), 0x7f020001);
        send_text(joiner.get(), hello_text(Role::joiner, qv::u128{i} << 64 | 0x5eed));
        ASSERT_EQ(read_within(joiner.get(), 1, 5s), "P");
        ASSERT_EQ(read_within(hosts[i].get(), 1, 5s), "P");
        send_text(joiner.get(), "hi");
        EXPECT_EQ(read_exactly(hosts[i].get(), 2, 5s), "hi");
    }
    hosts.clear();
    EXPECT_EQ(relay.terminate(10s), 0);
}

}  // namespace
