// Three qv-relay processes behind HAProxy with the shipped deploy/haproxy/qv-relay.cfg, all on
// loopback (its ports moved to free ones, its connection limit to what this machine's open-file
// limit allows): pairs spread over all relays with every byte checked, a relay killed ends only
// its own pairs while new rooms go to the live ones, a reload (-sf) keeps established pairs and
// waiting rooms, garbage cannot push rooms out of the table, partial hellos from one address
// cannot fill the front end, and a host waits through it longer than 90 s.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/random.h"
#include "tests/relay/harness.h"

namespace {

using namespace relay_test;
using relay::Role;

constexpr const char* kHaproxy = "/usr/sbin/haproxy";
constexpr size_t kPairs = 300;
constexpr size_t kBytes = 16 * 1024;

uint16_t free_port() {
    auto probe = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::yes);
    EXPECT_TRUE(probe.ok());
    return qv::net::local_address(probe->get())->port;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    size_t at = 0;
    int found = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
        ++found;
    }
    EXPECT_GT(found, 0) << "the shipped configuration no longer has " << from;
}

// One HAProxy process in the foreground, killed by its pid when dropped.
struct Haproxy {
    pid_t pid = -1;
    Haproxy(const std::string& config, const std::string& log, pid_t replaces = -1) {
        std::string command = std::string("exec ") + kHaproxy + " -db -f " + config;
        if (replaces > 0) command += " -sf " + std::to_string(replaces);
        command += " >>" + log + " 2>&1";
        qv::ChildOptions opt;
        opt.in = opt.out = qv::Stream::null;
        auto c = qv::spawn({"/bin/sh", "-c", command}, opt);
        EXPECT_TRUE(c.ok());
        if (c) pid = c->pid;
    }
    ~Haproxy() {
        if (pid > 0) qv::kill_and_reap(pid);
    }
};

// An attacker's connection from `source`, or an invalid one: HAProxy may refuse it outright (its
// limits per source), even before connect returns.
qv::Fd attacker_connection(const qv::net::Address& front, uint32_t source) {
    qv::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in src = qv::net::to_sockaddr({source, 0});
    sockaddr_in dst = qv::net::to_sockaddr(front);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        fd.reset();
    }
    return fd;
}

// Each pair from its own loopback source, 40 pairs on one address, so that the relays' limits
// per client address (which they read from the PROXY header) are not what is tested here.
uint32_t source(size_t pair) {
    return 0x7f640001 + (static_cast<uint32_t>(pair / 40) << 8);
}

struct ThroughFront {
    Pair pair;
    size_t seed = 0;
    bool alive = true;
};

// A host and its joiner through the front end; both have their "P".
std::optional<Pair> pair_through(const qv::net::Address& front, relay::Room room, uint32_t ip) {
    Pair p;
    p.host = connect_to(front, ip);
    send_text(p.host.get(), hello_text(Role::host, room));
    if (read_within(p.host.get(), 1, 5s) != "R") return std::nullopt;
    p.joiner = connect_to(front, ip);
    send_text(p.joiner.get(), hello_text(Role::joiner, room));
    if (read_within(p.joiner.get(), 1, 5s) != "P") return std::nullopt;
    if (read_within(p.host.get(), 1, 5s) != "P") return std::nullopt;
    return p;
}

// Both ways, every byte checked; false when the pair has been closed.
bool exchange(Pair& p, size_t seed, size_t n) {
    std::string up = pattern(n, 2 * seed), down = pattern(n, 2 * seed + 1);
    if (::send(p.host.get(), up.data(), up.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
        return false;
    }
    if (::send(p.joiner.get(), down.data(), down.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
        return false;
    }
    auto got_up = read_exactly(p.joiner.get(), n, 5s);
    auto got_down = read_exactly(p.host.get(), n, 5s);
    if (!got_up || !got_down) return false;
    EXPECT_TRUE(*got_up == up && *got_down == down) << "pair " << seed << " corrupted";
    return true;
}

size_t sessions_started(RelayProcess& r) {
    size_t n = 0;
    for (const auto& l : r.lines()) n += l.find("session start") != std::string::npos;
    return n;
}

// Three relays and HAProxy with the shipped configuration, its addresses moved to free loopback
// ports and `edits` (text, replacement) applied to it first; ready once every relay passed its
// check.
struct Deployment {
    std::vector<std::unique_ptr<RelayProcess>> relays;
    std::string dir, config_path, log;
    qv::net::Address front;
    std::unique_ptr<Haproxy> haproxy;

    explicit Deployment(const std::vector<std::pair<std::string, std::string>>& edits = {}) {
        rlimit rl{};
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        for (int i = 0; i < 3; ++i) {
            relays.push_back(std::make_unique<RelayProcess>(std::vector<std::string>{
                "--proxy-from", "127.0.0.1/32", "--metrics", "127.0.0.1:0"}));
        }
        char tmp[] = "/tmp/qv-relay-haproxy-XXXXXX";
        EXPECT_TRUE(::mkdtemp(tmp));
        dir = tmp;
        config_path = dir + "/qv-relay.cfg";
        log = dir + "/haproxy.log";
        std::string config = shipped_config();
        for (const auto& [from, to] : edits) replace_all(config, from, to);
        front = {0x7f000001, free_port()};
        replace_all(config, "127.0.0.1:39390", qv::net::format_address(front));
        replace_all(config, "127.0.0.1:39389", "127.0.0.1:" + std::to_string(free_port()));
        for (int i = 0; i < 3; ++i) {
            replace_all(config, "127.0.0.1:3939" + std::to_string(i + 1),
                        qv::net::format_address(relays[i]->address()));
        }
        // HAProxy will not start with more connections than its open-file limit can hold.
        std::string maxconn = "maxconn " + std::to_string(std::min<rlim_t>(rl.rlim_cur / 3, 60000));
        replace_all(config, "maxconn 60000", maxconn);
        std::ofstream(config_path) << config;

        haproxy = std::make_unique<Haproxy>(config_path, log);
        // Up once it accepts and every relay has passed its health check.
        qv::Instant ready_by = qv::now() + 10s;
        while (qv::now() < ready_by && !qv::net::connect_tcp(front, 100ms)) {
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(2500ms);  // rise 2 at 1 s
    }
    ~Deployment() {
        haproxy.reset();
        std::remove(config_path.c_str());
        std::remove(log.c_str());
        ::rmdir(dir.c_str());
    }

    static std::string shipped_config() {
        std::ifstream shipped(std::string(QV_SOURCE_DIR) + "/deploy/haproxy/qv-relay.cfg");
        std::stringstream text;
        text << shipped.rdbuf();
        return text.str();
    }
};

TEST(RelayHaproxy, ThreeRelaysBehindTheShippedConfiguration) {
    ASSERT_EQ(::access(kHaproxy, X_OK), 0) << "haproxy is missing (scripts/deps.sh installs it)";
    Deployment d;
    auto& relays = d.relays;
    auto& haproxy = d.haproxy;
    const auto& front = d.front;
    const auto& log = d.log;
    const auto& config_path = d.config_path;

    // 300 pairs, each made through the front end and checked both ways.
    std::vector<ThroughFront> pairs;
    for (size_t i = 0; i < kPairs; ++i) {
        auto p = pair_through(front, (qv::u128{0xfeed} << 64) | i, source(i));
        ASSERT_TRUE(p) << "pair " << i << "; haproxy log in " << log;
        pairs.push_back({std::move(*p), i, true});
    }
    for (auto& p : pairs) ASSERT_TRUE(exchange(p.pair, p.seed, kBytes)) << "pair " << p.seed;
    size_t on[3];
    for (int i = 0; i < 3; ++i) {
        on[i] = sessions_started(*relays[i]);
        EXPECT_GE(on[i], kPairs / 6) << "relay " << i << " took few pairs";
    }
    EXPECT_EQ(on[0] + on[1] + on[2], kPairs) << "a host and its joiner met on different relays";

    // Relay 2 dies: exactly its pairs end, the others go on.
    ::kill(relays[1]->pid(), SIGKILL);
    std::this_thread::sleep_for(300ms);
    size_t ended = 0;
    for (auto& p : pairs) {
        p.alive = exchange(p.pair, p.seed + 1000, 1024);
        ended += !p.alive;
    }
    EXPECT_EQ(ended, on[1]);
    // New rooms go to the live relays at once, before and after the health check notices.
    for (size_t i = 0; i < 30; ++i) {
        auto p = pair_through(front, (qv::u128{0xbeef} << 64) | i, source(i));
        ASSERT_TRUE(p) << "new pair " << i;
        EXPECT_TRUE(exchange(*p, 5000 + i, kBytes));
        if (i == 10) std::this_thread::sleep_for(2500ms);
    }
    EXPECT_EQ(sessions_started(*relays[0]) + sessions_started(*relays[2]), on[0] + on[2] + 30);

    // A host waits across the reload; the new process takes over the listener and the table.
    relay::Room waiting_room = (qv::u128{0xcafe} << 64) | 1;
    qv::Fd waiting = connect_to(front, source(0));
    send_text(waiting.get(), hello_text(Role::host, waiting_room));
    ASSERT_EQ(read_within(waiting.get(), 1, 5s), "R");
    auto reloaded = std::make_unique<Haproxy>(config_path, log, haproxy->pid);
    std::this_thread::sleep_for(1500ms);
    // Established pairs stay, served by the old process until they end.
    size_t kept = 0;
    for (auto& p : pairs) {
        if (p.alive) kept += exchange(p.pair, p.seed + 2000, kBytes);
    }
    EXPECT_EQ(kept, kPairs - on[1]) << "pairs dropped by the reload";
    qv::Fd joiner = connect_to(front, source(1));
    send_text(joiner.get(), hello_text(Role::joiner, waiting_room));
    EXPECT_EQ(read_within(joiner.get(), 1, 5s), "P") << "the waiting room lost its relay";
    EXPECT_EQ(read_within(waiting.get(), 1, 5s), "P");
    // New pairs come through the new process.
    for (size_t i = 0; i < 10; ++i) {
        auto p = pair_through(front, (qv::u128{0xd00d} << 64) | i, source(i));
        ASSERT_TRUE(p) << "pair after the reload " << i;
        EXPECT_TRUE(exchange(*p, 7000 + i, kBytes));
    }
    pairs.clear();
    reloaded.reset();
}

// Garbage that reaches the front end: no kind of it may push a waiting host's room out of the
// (here small) room table, so every host still meets its joiner on its own relay. Each kind comes
// from an address of its own; the hellos of made-up hosts come faster than one address may
// connect.
TEST(RelayHaproxy, GarbageHellosDoNotTurnTheRoomTableOver) {
    ASSERT_EQ(::access(kHaproxy, X_OK), 0) << "haproxy is missing (scripts/deps.sh installs it)";
    Deployment d(std::vector<std::pair<std::string, std::string>>{{"size 1m", "size 1000"}});
    constexpr size_t kHonest = 20;
    std::vector<qv::Fd> hosts;
    for (size_t i = 0; i < kHonest; ++i) {
        qv::Fd h = connect_to(d.front, 0x7f650001 + (static_cast<uint32_t>(i) << 8));
        send_text(h.get(), hello_text(Role::host, (qv::u128{0x600d} << 64) | i));
        ASSERT_EQ(read_within(h.get(), 1, 5s), "R") << "host " << i;
        hosts.push_back(std::move(h));
    }
    struct Kind {
        const char* name;
        std::string prefix;  // the rest of the 21 bytes is random
        size_t count;
    };
    const Kind kinds[] = {
        {"random bytes", "", 300},
        {"another protocol's magic", "QV10H", 300},
        {"an unknown role", "QV11X", 300},
        {"joiners of rooms nobody registered", "QV11J", 300},
        {"hosts faster than one address may connect", "QV11H", 1500},
    };
    std::vector<std::thread> floods;
    for (size_t k = 0; k < std::size(kinds); ++k) {
        floods.emplace_back([&, k] {
            const Kind& kind = kinds[k];
            uint32_t ip = 0x7f660001 + (static_cast<uint32_t>(k) << 8);
            for (size_t n = 0; n < kind.count; ++n) {
                std::string hello = kind.prefix;
                while (hello.size() < relay::kHelloSize) {
                    hello += static_cast<char>(qv::random());
                }
                qv::Fd g = attacker_connection(d.front, ip);
                if (!g.valid()) continue;
                if (::send(g.get(), hello.data(), hello.size(), MSG_NOSIGNAL) < 0) continue;
                // Until HAProxy or a relay has dealt with it: an answer or the end.
                (void)read_within(g.get(), 1, 2s);
            }
        });
    }
    for (auto& t : floods) t.join();
    for (size_t i = 0; i < kHonest; ++i) {
        qv::Fd j = connect_to(d.front, 0x7f670001 + (static_cast<uint32_t>(i) << 8));
        send_text(j.get(), hello_text(Role::joiner, (qv::u128{0x600d} << 64) | i));
        EXPECT_EQ(read_within(j.get(), 1, 5s), "P")
            << "joiner " << i << " was sent to another relay than its host";
        EXPECT_EQ(read_within(hosts[i].get(), 1, 5s), "P") << "host " << i;
    }
}

// Two hosts that race for one room through the front end: one gets "R", the other is closed, and
// the relays' health checks meanwhile count as checks, not as clients that gave up.
TEST(RelayHaproxy, TwoHostsRacingForOneRoomAreNotBothRegistered) {
    ASSERT_EQ(::access(kHaproxy, X_OK), 0) << "haproxy is missing (scripts/deps.sh installs it)";
    Deployment d;
    constexpr size_t kRooms = 40;
    size_t both = 0, one = 0;
    std::vector<qv::Fd> kept;
    for (size_t i = 0; i < kRooms; ++i) {
        relay::Room room = (qv::u128{0x2ace} << 64) | i;
        std::string answers[2];
        qv::Fd hosts[2];
        std::thread racers[2];
        for (int k = 0; k < 2; ++k) {
            racers[k] = std::thread([&, k] {
                hosts[k] = connect_to(d.front, 0x7f6a0001 + (static_cast<uint32_t>(i) << 8) +
                                                   static_cast<uint32_t>(k));
                send_text(hosts[k].get(), hello_text(Role::host, room));
                answers[k] = read_within(hosts[k].get(), 1, 5s).value_or("none");
            });
        }
        for (auto& t : racers) t.join();
        both += answers[0] == "R" && answers[1] == "R";
        one += (answers[0] == "R") != (answers[1] == "R");
        for (auto& h : hosts) kept.push_back(std::move(h));
    }
    EXPECT_EQ(both, 0u) << "rooms with two registered hosts";
    EXPECT_EQ(one, kRooms);
    for (auto& r : d.relays) {
        std::string text = http_get(r->metrics_address(), "/metrics");
        EXPECT_EQ(metric(text, R"(qv_relay_refusals_total{reason="hello-closed"})"), 0) << text;
        EXPECT_GE(metric(text, "qv_relay_health_checks_total"), 2) << text;
    }
}

// IPv6 clients through the front end: paired, named by their own address at the relay, and held
// to the per-source cap like IPv4 ones. (The network namespace of the test has port 39390 free.)
TEST(RelayHaproxy, Ipv6ClientsArePairedNamedAndCappedPerSource) {
    ASSERT_EQ(::access(kHaproxy, X_OK), 0) << "haproxy is missing (scripts/deps.sh installs it)";
    Deployment d(std::vector<std::pair<std::string, std::string>>{
        {"bind 127.0.0.1:39390", "bind ::1:39390\n    bind 127.0.0.1:39390"}});
    relay::Room room = (qv::u128{0x6} << 64) | 1;
    Pair p;
    p.host = connect_ipv6(39390);
    send_text(p.host.get(), hello_text(Role::host, room));
    ASSERT_EQ(read_within(p.host.get(), 1, 5s), "R") << "haproxy log in " << d.log;
    p.joiner = connect_ipv6(39390);
    send_text(p.joiner.get(), hello_text(Role::joiner, room));
    ASSERT_EQ(read_within(p.joiner.get(), 1, 5s), "P");
    ASSERT_EQ(read_within(p.host.get(), 1, 5s), "P");
    EXPECT_TRUE(exchange(p, 6, kBytes));
    bool named = false;
    for (auto& r : d.relays) {
        named =
            named ||
            r->wait_line_with("session start", 100ms).value_or("").find("host=::1 joiner=::1") !=
                std::string::npos;
    }
    EXPECT_TRUE(named) << "the relay did not name the IPv6 client";
    // 126 more open connections from ::1 (partial hellos, held by the inspect delay) make 128
    // with the pair; the next one is refused.
    std::vector<qv::Fd> held;
    for (int i = 0; i < 126; ++i) {
        held.push_back(connect_ipv6(39390));
        send_text(held.back().get(), "QV11");
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(read_within(held.back().get(), 1, 1ms)) << "the 128th connection was closed";
    qv::Fd over = connect_ipv6(39390);
    (void)::send(over.get(), "QV11", 4, MSG_NOSIGNAL);
    EXPECT_TRUE(closed_within(over.get(), 2s)) << "the 129th connection of ::1 was taken";
}

// A host waits longer than a short proxy time-out would let it (90 s), as its invite allows, and
// still meets its joiner; the pair then carries bytes both ways.
TEST(RelayHaproxy, HostWaitingLongerThanNinetySecondsMeetsItsJoiner) {
    ASSERT_EQ(::access(kHaproxy, X_OK), 0) << "haproxy is missing (scripts/deps.sh installs it)";
    Deployment d;
    relay::Room room = (qv::u128{0x1a7e} << 64) | 1;
    Pair p;
    p.host = connect_to(d.front, source(0));
    send_text(p.host.get(), hello_text(Role::host, room));
    ASSERT_EQ(read_within(p.host.get(), 1, 5s), "R");
    // Nothing reaches the waiting host for 100 s, unless HAProxy (or the relay) closes it.
    EXPECT_EQ(read_within(p.host.get(), 1, 100s), std::nullopt)
        << "the waiting host was closed; haproxy log in " << d.log;
    p.joiner = connect_to(d.front, source(1));
    send_text(p.joiner.get(), hello_text(Role::joiner, room));
    ASSERT_EQ(read_within(p.joiner.get(), 1, 5s), "P");
    ASSERT_EQ(read_within(p.host.get(), 1, 5s), "P");
    EXPECT_TRUE(exchange(p, 42, kBytes));
}

// Partial hellos from one address, more than the front end takes at once, held open: they may not
// keep a host from another address out.
TEST(RelayHaproxy, PartialHellosFromOneAddressDoNotFillTheFrontEnd) {
    ASSERT_EQ(::access(kHaproxy, X_OK), 0) << "haproxy is missing (scripts/deps.sh installs it)";
    constexpr int kFrontLimit = 300;
    Deployment d(std::vector<std::pair<std::string, std::string>>{
        {"bind 127.0.0.1:39390\n    maxconn 60000",
         "bind 127.0.0.1:39390\n    maxconn " + std::to_string(kFrontLimit)}});
    std::vector<qv::Fd> partial;
    for (int i = 0; i < kFrontLimit + 100; ++i) {
        qv::Fd c = attacker_connection(d.front, 0x7f680001);
        if (!c.valid()) continue;
        std::string start = hello_text(Role::host, qv::random()).substr(0, 10);
        (void)::send(c.get(), start.data(), start.size(), MSG_NOSIGNAL);
        partial.push_back(std::move(c));
    }
    auto p = pair_through(d.front, (qv::u128{0x5106} << 64) | 1, 0x7f690001);
    ASSERT_TRUE(p) << "a host and joiner could not get in; haproxy log in " << d.log;
    EXPECT_TRUE(exchange(*p, 77, kBytes));
}

}  // namespace
