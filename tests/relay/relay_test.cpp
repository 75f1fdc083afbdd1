// The qv-relay program over real loopback sockets: pairing, refusals, every limit, shutdown.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "common/random.h"
#include "tests/fixtures/run.h"
#include "tests/relay/harness.h"

namespace {

using namespace relay_test;
using relay::Role;

std::string all_byte_values(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 151 + i / 256) & 0xff);
    return s;
}

TEST(Relay, PairsHostAndJoinerAndPassesBytesUnchanged) {
    RelayProcess relay;
    qv::u128 room = qv::random();
    qv::Fd host = registered_host(relay.address(), room);

    // The joiner's hello arrives one byte at a time.
    qv::Fd joiner = connect_to(relay.address());
    std::string hello = hello_text(Role::joiner, room);
    for (char c : hello) {
        send_text(joiner.get(), std::string_view(&c, 1));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(read_within(joiner.get(), 1, 5s), "P");
    EXPECT_EQ(read_within(host.get(), 1, 5s), "P");

    // Every byte value, both ways, including what looks like another hello.
    std::string up = all_byte_values(70000) + hello_text(Role::host, room);
    std::string down = "QV11J" + all_byte_values(300);
    std::thread writer([&] { send_text(host.get(), up); });
    send_text(joiner.get(), down);
    EXPECT_EQ(read_exactly(joiner.get(), up.size(), 10s), up);
    EXPECT_EQ(read_exactly(host.get(), down.size(), 10s), down);
    writer.join();

    // The host closes: the joiner is closed too, after what was sent before.
    send_text(host.get(), "last words");
    host.reset();
    EXPECT_EQ(read_exactly(joiner.get(), 10, 5s), "last words");
    EXPECT_TRUE(closed_within(joiner.get(), 5s));
    joiner.reset();  // as the session program does once the other side's stream has ended

    auto start = relay.wait_line_with("session start");
    auto end = relay.wait_line_with("session end");
    ASSERT_TRUE(start && end);
    std::string tag = start->substr(start->find("room=") + 5, 8);
    EXPECT_NE(end->find("room=" + tag), std::string::npos) << *end;
    EXPECT_NE(end->find("reason=host-closed"), std::string::npos) << *end;
    EXPECT_NE(end->find("host_to_joiner=" + std::to_string(up.size() + 10)), std::string::npos)
        << *end;
    EXPECT_NE(end->find("joiner_to_host=" + std::to_string(down.size())), std::string::npos)
        << *end;
    // The room number itself never appears, in any usual spelling.
    for (const auto& l : relay.lines()) {
        EXPECT_EQ(l.find(qv::hex32(room)), std::string::npos) << l;
        EXPECT_EQ(l.find(qv::to_decimal(room)), std::string::npos) << l;
        EXPECT_EQ(l.find(qv::hex32(room).substr(0, 8)), std::string::npos) << l;
    }
}

TEST(Relay, JoinerThatClosesFirstHasItsLastBytesDelivered) {
    RelayProcess relay;
    Pair p = paired(relay.address(), qv::random());
    std::string burst = all_byte_values(1 << 20);
    std::thread writer([&] {
        send_text(p.joiner.get(), burst);
        p.joiner.reset();
    });
    EXPECT_EQ(read_exactly(p.host.get(), burst.size(), 20s), burst);
    EXPECT_TRUE(closed_within(p.host.get(), 5s));
    p.host.reset();
    writer.join();
    auto end = relay.wait_line_with("session end");
    ASSERT_TRUE(end);
    EXPECT_NE(end->find("reason=joiner-closed"), std::string::npos) << *end;
}

TEST(Relay, BytesAHostSendsWhileWaitingFollowThePair) {
    RelayProcess relay;
    qv::u128 room = qv::random();
    qv::Fd host = registered_host(relay.address(), room);
    send_text(host.get(), "early");
    std::this_thread::sleep_for(100ms);
    qv::Fd joiner = connect_to(relay.address());
    send_text(joiner.get(), hello_text(Role::joiner, room) + "eager");
    EXPECT_EQ(read_exactly(joiner.get(), 6, 5s), "Pearly");
    EXPECT_EQ(read_exactly(host.get(), 6, 5s), "Peager");
}

// The relay's open descriptors by kind ("socket", "pipe", …).
std::map<std::string, int> descriptors(pid_t pid) {
    std::map<std::string, int> kinds;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        kinds[target.substr(0, target.find(':'))]++;
    }
    return kinds;
}

TEST(Relay, SlowReaderHoldsBackItsSenderAndLosesNothing) {
    RelayProcess relay;
    Pair slow = paired(relay.address(), qv::random());
    Pair other = paired(relay.address(), qv::random());
    std::string burst = all_byte_values(8 << 20);
    std::thread writer([&] { send_text(slow.host.get(), burst); });
    // While the slow joiner reads nothing, the other pair is served at once.
    for (int i = 0; i < 5; ++i) {
        send_text(other.joiner.get(), "tick");
        ASSERT_EQ(read_exactly(other.host.get(), 4, 2s), "tick");
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(read_exactly(slow.joiner.get(), burst.size(), 30s), burst);
    writer.join();
}

TEST(Relay, PipesAreHeldOnlyForBurstsAndEndedSessionsLeaveNothing) {
    RelayProcess relay;
    auto before = descriptors(relay.pid());
    {
        Pair p = paired(relay.address(), qv::random());
        // Small messages pass without a pipe.
        for (int i = 0; i < 3; ++i) {
            send_text(p.host.get(), "keep-alive");
            ASSERT_EQ(read_exactly(p.joiner.get(), 10, 2s), "keep-alive");
        }
        EXPECT_EQ(descriptors(relay.pid())["pipe"], before["pipe"]);
        // A burst the joiner does not take yet waits in a pipe ...
        std::string burst = all_byte_values(16 << 20);
        std::thread writer([&] { send_text(p.host.get(), burst); });
        std::this_thread::sleep_for(300ms);
        EXPECT_GT(descriptors(relay.pid())["pipe"], before["pipe"]);
        EXPECT_EQ(read_exactly(p.joiner.get(), burst.size(), 30s), burst);
        writer.join();
        // ... which goes back once only small messages come again.
        send_text(p.host.get(), "k");
        ASSERT_EQ(read_exactly(p.joiner.get(), 1, 2s), "k");
        // The relay lets the pipe go just after it has passed the byte on.
        qv::Instant by = qv::now() + 2s;
        while (descriptors(relay.pid())["pipe"] != before["pipe"] && qv::now() < by) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(descriptors(relay.pid())["pipe"], before["pipe"]);
    }
    // Ended sessions, refused and waiting hosts that left: the relay is back where it started.
    for (int i = 0; i < 20; ++i) {
        Pair p = paired(relay.address(), qv::random());
        qv::Fd waiting = registered_host(relay.address(), qv::random());
        qv::Fd garbage = connect_to(relay.address());
        send_text(garbage.get(), "nonsense");
        EXPECT_TRUE(closed_within(garbage.get(), 2s));
    }
    qv::Instant end = qv::now() + 10s;
    while (descriptors(relay.pid()) != before && qv::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(descriptors(relay.pid()), before);
}

TEST(Relay, UnknownRoomClosesTheJoinerWithoutAnswer) {
    RelayProcess relay;
    qv::Fd host = registered_host(relay.address(), 1000);
    qv::Fd joiner = connect_to(relay.address());
    send_text(joiner.get(), hello_text(Role::joiner, 1001));
    EXPECT_TRUE(closed_within(joiner.get(), 5s));
    // The waiting host is untouched and still pairs with its own joiner.
    qv::Fd right = connect_to(relay.address());
    send_text(right.get(), hello_text(Role::joiner, 1000));
    EXPECT_EQ(read_within(right.get(), 1, 5s), "P");
    EXPECT_EQ(read_within(host.get(), 1, 5s), "P");
}

TEST(Relay, HostThatLeavesFreesItsRoom) {
    RelayProcess relay;
    qv::u128 room = qv::random();
    registered_host(relay.address(), room).reset();  // waits, then leaves
    std::this_thread::sleep_for(200ms);
    qv::Fd joiner = connect_to(relay.address());
    send_text(joiner.get(), hello_text(Role::joiner, room));
    EXPECT_TRUE(closed_within(joiner.get(), 5s));
    // The room can be registered again.
    qv::Fd again = registered_host(relay.address(), room);
    EXPECT_FALSE(read_within(again.get(), 1, 200ms));  // waiting, not closed
}

TEST(Relay, GarbageInsteadOfAHelloIsClosedAtOnce) {
    // The hello time-out is long: a close within a second comes from the bad bytes.
    RelayProcess relay({"--hello-timeout", "30s"});
    const std::string cases[] = {
        "GET / HTTP/1.1\r\n",   "G", "QV10H", "QV11X", "qv11H", std::string(21, '\0'),
        "\x16\x03\x01\x02\x00",  // a TLS client hello
    };
    for (const auto& garbage : cases) {
        qv::Fd c = connect_to(relay.address());
        send_text(c.get(), garbage);
        auto got = read_within(c.get(), 1, 2s);
        EXPECT_TRUE(got && got->empty()) << "not closed at once: " << garbage;
    }
    // The relay goes on serving.
    Pair p = paired(relay.address(), qv::random());
    send_text(p.host.get(), "x");
    EXPECT_EQ(read_within(p.joiner.get(), 1, 5s), "x");
}

TEST(Relay, SecondHostIsClosedAndTheFirstKeepsTheRoom) {
    RelayProcess relay;
    qv::u128 room = qv::random();
    qv::Fd first = registered_host(relay.address(), room);
    qv::Fd second = connect_to(relay.address());
    send_text(second.get(), hello_text(Role::host, room));
    EXPECT_EQ(read_within(second.get(), 1, 5s), "");  // closed, no "R"
    qv::Fd joiner = connect_to(relay.address());
    send_text(joiner.get(), hello_text(Role::joiner, room));
    EXPECT_EQ(read_within(joiner.get(), 1, 5s), "P");
    EXPECT_EQ(read_within(first.get(), 1, 5s), "P");
    send_text(joiner.get(), "to the first");
    EXPECT_EQ(read_exactly(first.get(), 12, 5s), "to the first");
}

TEST(Relay, SecondJoinerIsClosedAndThePairGoesOn) {
    RelayProcess relay;
    qv::u128 room = qv::random();
    Pair p = paired(relay.address(), room);
    qv::Fd second = connect_to(relay.address());
    send_text(second.get(), hello_text(Role::joiner, room));
    EXPECT_TRUE(closed_within(second.get(), 5s));
    send_text(p.joiner.get(), "ping");
    EXPECT_EQ(read_exactly(p.host.get(), 4, 5s), "ping");
}

TEST(Relay, ConnectionsPerAddressAreCapped) {
    RelayProcess relay({"--max-per-address", "2"});
    qv::Fd a = registered_host(relay.address(), 1);
    qv::Fd b = connect_to(relay.address());
    qv::Fd refused = connect_to(relay.address());
    EXPECT_TRUE(closed_within(refused.get(), 2s));
    // Another source address has its own allowance.
    qv::Fd other = registered_host(relay.address(), 2, 0x7f000002);
    // A closed connection gives its place back.
    b.reset();
    std::this_thread::sleep_for(200ms);
    qv::Fd joiner = connect_to(relay.address());
    send_text(joiner.get(), hello_text(Role::joiner, 1));
    EXPECT_EQ(read_within(joiner.get(), 1, 5s), "P");
}

TEST(Relay, WaitingRoomsAreCapped) {
    RelayProcess relay({"--max-rooms", "2"});
    qv::Fd a = registered_host(relay.address(), 1);
    qv::Fd b = registered_host(relay.address(), 2);
    qv::Fd c = connect_to(relay.address());
    send_text(c.get(), hello_text(Role::host, 3));
    EXPECT_EQ(read_within(c.get(), 1, 5s), "");  // closed, no "R"
    // Pairing frees a room.
    qv::Fd j = connect_to(relay.address());
    send_text(j.get(), hello_text(Role::joiner, 1));
    EXPECT_EQ(read_within(j.get(), 1, 5s), "P");
    qv::Fd d = registered_host(relay.address(), 3);
}

TEST(Relay, FullServerClosesNewcomersAndKeepsServingItsPairs) {
    RelayProcess relay({"--max-connections", "3"});
    Pair p = paired(relay.address(), qv::random());
    qv::Fd third = registered_host(relay.address(), 5);
    for (int i = 0; i < 5; ++i) {
        qv::Fd extra = connect_to(relay.address());
        EXPECT_TRUE(closed_within(extra.get(), 2s)) << "newcomer " << i;
    }
    std::string data = all_byte_values(1 << 18);
    std::thread writer([&] { send_text(p.host.get(), data); });
    EXPECT_EQ(read_exactly(p.joiner.get(), data.size(), 10s), data);
    writer.join();
    // Once a connection ends there is room again.
    third.reset();
    std::this_thread::sleep_for(200ms);
    qv::Fd later = registered_host(relay.address(), 6);
}

TEST(Relay, OpenFileLimitMakesAFullServerThatRefusesAtOnce) {
    RelayProcess relay({}, "ulimit -n 40");
    auto listening = relay.wait_line_with("listening on");
    ASSERT_TRUE(listening);
    EXPECT_NE(listening->find("at most 24 connections"), std::string::npos) << *listening;
    // Hosts until the relay refuses one: it closes it at once, without "R".
    std::vector<qv::Fd> hosts;
    bool refused = false;
    while (!refused && hosts.size() < 40) {
        qv::Fd h = connect_to(relay.address());
        send_text(h.get(), hello_text(Role::host, 500 + hosts.size()));
        auto got = read_within(h.get(), 1, 2s);
        ASSERT_TRUE(got) << "neither answered nor closed";
        refused = got->empty();
        if (!refused) hosts.push_back(std::move(h));
    }
    ASSERT_TRUE(refused);
    ASSERT_GE(hosts.size(), 2u);
    // Room for one more: a joiner pairs with the first host and a burst that needs the pair's
    // pipes goes through whole.
    hosts.pop_back();
    std::this_thread::sleep_for(200ms);
    qv::Fd joiner = connect_to(relay.address());
    send_text(joiner.get(), hello_text(Role::joiner, 500));
    ASSERT_EQ(read_within(joiner.get(), 1, 5s), "P");
    ASSERT_EQ(read_within(hosts[0].get(), 1, 5s), "P");
    std::string burst = all_byte_values(4 << 20);
    std::thread writer([&] { send_text(hosts[0].get(), burst); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(read_exactly(joiner.get(), burst.size(), 20s), burst);
    writer.join();
}

TEST(Relay, TerminationEndsEverySessionAndExitsCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        RelayProcess relay({"--drain-timeout", "500ms"});
        Pair p = paired(relay.address(), qv::random());
        qv::Fd waiting = registered_host(relay.address(), qv::random());
        ::kill(relay.pid(), sig);
        EXPECT_TRUE(closed_within(p.host.get(), 5s));
        EXPECT_TRUE(closed_within(p.joiner.get(), 5s));
        EXPECT_TRUE(closed_within(waiting.get(), 5s));
        EXPECT_EQ(relay.terminate(), 0) << "signal " << sig;
        EXPECT_TRUE(relay.wait_line_with("reason=relay-stopping"));
        EXPECT_TRUE(relay.wait_line_with("stopped"));
    }
}

// --- IPv6

TEST(RelayIpv6, DualStackListenerPairsAnIpv6HostWithAnIpv4Joiner) {
    RelayProcess relay({"--listen", "[::]:0"});
    EXPECT_TRUE(relay.wait_line_with("listening on [::]:"));
    relay::Room room = qv::random();
    qv::Fd host = connect_ipv6(relay.port());
    send_text(host.get(), hello_text(Role::host, room));
    ASSERT_EQ(read_within(host.get(), 1, 5s), "R");
    qv::Fd joiner = connect_to(relay.address());
    send_text(joiner.get(), hello_text(Role::joiner, room));
    ASSERT_EQ(read_within(joiner.get(), 1, 5s), "P");
    ASSERT_EQ(read_within(host.get(), 1, 5s), "P");
    std::string up = pattern(200000, 1), down = pattern(100000, 2);
    send_text(host.get(), up);
    EXPECT_EQ(read_exactly(joiner.get(), up.size(), 5s), up);
    send_text(joiner.get(), down);
    EXPECT_EQ(read_exactly(host.get(), down.size(), 5s), down);
}

TEST(RelayIpv6, AnIpv6OnlyListenerRefusesIpv4Clients) {
    RelayProcess relay({"--listen", "[::1]:0"});
    EXPECT_TRUE(relay.wait_line_with("listening on [::1]:"));
    qv::Fd v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in dst = qv::net::to_sockaddr(relay.address());
    EXPECT_NE(::connect(v4.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
    qv::Fd host = connect_ipv6(relay.port());
    send_text(host.get(), hello_text(Role::host, 5));
    EXPECT_EQ(read_within(host.get(), 1, 5s), "R");
}

// IPv6 clients behind a front end that reaches the relay over IPv6: named by the address in the
// header, capped per address and per /64.
TEST(RelayIpv6, ClientsAreCappedPerAddressAndPerSixtyFourBitPrefix) {
    RelayProcess relay({"--listen", "[::]:0", "--proxy-from", "::1/128", "--max-rooms-per-address",
                        "1", "--max-rooms-per-prefix", "2"});
    auto client = [](uint16_t net, uint16_t host) {
        std::string a("\x20\x01\x0d\xb8\0\0", 6);
        a += static_cast<char>(net >> 8);
        a += static_cast<char>(net);
        a += std::string(6, '\0');
        a += static_cast<char>(host >> 8);
        a += static_cast<char>(host);
        return a;  // 2001:db8:0:NET::HOST
    };
    struct Case {
        uint16_t net, host;
        std::string answer;
    };
    const Case cases[] = {
        {1, 1, "R"}, {1, 1, ""},  // one room for one address
        {1, 2, "R"}, {1, 3, ""},  // two for its /64
        {2, 1, "R"},              // another /64
    };
    std::vector<qv::Fd> kept;
    relay::Room room = 600;
    for (const Case& c : cases) {
        kept.push_back(connect_ipv6(relay.port()));
        send_text(kept.back().get(),
                  proxy_header_ipv6(client(c.net, c.host), 40000) + hello_text(Role::host, ++room));
        EXPECT_EQ(read_within(kept.back().get(), 1, 5s), c.answer) << c.net << " " << c.host;
    }
    EXPECT_TRUE(relay.wait_line_with("refused reason=rooms-per-address from=2001:db8:0:1::1"));
    EXPECT_TRUE(relay.wait_line_with("refused reason=rooms-per-prefix from=2001:db8:0:1::3"));
}

TEST(Relay, RefusesBadOptionsAndABusyPort) {
    qv::ChildOptions opt;
    opt.in = opt.out = qv::Stream::null;
    opt.err = qv::Stream::null;
    auto bad = qv::spawn({relay_path(), "--idle-timeout", "soon"}, opt);
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(qv::wait_until(bad->pid, qv::now() + 5s).value(), 2);

    RelayProcess first;
    auto second =
        qv::spawn({relay_path(), "--listen", qv::net::format_address(first.address())}, opt);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(qv::wait_until(second->pid, qv::now() + 5s).value(), 1);
}

}  // namespace

namespace {

// What a shell command line writes to standard output, then "exit=" and its exit status.
std::string run_output(const std::string& command) {
    auto ran = qv::test::run_collect({"/bin/sh", "-c", command});
    return ran.out + "\nexit=" + std::to_string(ran.status);
}

TEST(RelayInstall, UnitsGoWhereSystemdLooksAndAreNotEnabled) {
    char dir[] = "/tmp/qv-relay-install-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string prefix = std::string(dir) + "/usr";
    std::string out =
        run_output(std::string(QV_CMAKE) +
                   " --install " QV_BUILD_DIR " --component relay --prefix " + prefix + " 2>&1");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    // The program, its unit and the template unit for one relay per core, its manual page; no
    // link in any *.wants folder, nothing under etc.
    std::string files = run_output(std::string("cd ") + dir + " && find . -mindepth 1 | sort");
    EXPECT_EQ(files,
              "./usr\n./usr/bin\n./usr/bin/qv-relay\n./usr/lib\n./usr/lib/systemd\n"
              "./usr/lib/systemd/system\n./usr/lib/systemd/system/qv-relay.service\n"
              "./usr/lib/systemd/system/qv-relay@.service\n./usr/share\n./usr/share/man\n"
              "./usr/share/man/man8\n./usr/share/man/man8/qv-relay.8.gz\n\nexit=0");
    std::string units = prefix + "/lib/systemd/system/";
    std::string unit = run_output("cat " + units + "qv-relay.service");
    EXPECT_NE(unit.find("\nExecStart=" + prefix + "/bin/qv-relay\n"), std::string::npos) << unit;
    EXPECT_EQ(unit.find("@QV"), std::string::npos) << unit;
    std::string templ = run_output("cat " + units + "qv-relay@.service");
    EXPECT_NE(templ.find("\nExecStart=" + prefix + "/bin/qv-relay --listen 127.0.0.1:%i"),
              std::string::npos)
        << templ;
    EXPECT_EQ(templ.find("@QV"), std::string::npos) << templ;
    if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
        for (std::string name : {"qv-relay.service", "qv-relay@39391.service"}) {
            // An instance of the template is verified through a link named like it.
            std::string path = units + name;
            if (name != "qv-relay.service") {
                run_output("ln -s " + units + "qv-relay@.service " + path);
            }
            // The manual page the units name is installed under the prefix, not where man looks.
            std::string verify =
                run_output("/usr/bin/systemd-analyze verify --man=no " + path + " 2>&1");
            EXPECT_NE(verify.find("exit=0"), std::string::npos) << name << ": " << verify;
        }
    }
    run_output(std::string("rm -rf ") + dir);
}

}  // namespace
