// What the relay's operator relies on, through the real program: --version, the service manager's
// notifications (readiness, stopping, the watchdog), the metrics text as Prometheus's own checker
// reads it, histograms and process figures, and the lines of sessions and registrations.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/random.h"
#include "relay/notify.h"
#include "relay/process_stats.h"
#include "tests/fixtures/run.h"
#include "tests/relay/harness.h"

namespace {

using namespace relay_test;
using relay::Role;

TEST(RelayOperator, VersionIsTheProducts) {
    auto out = qv::test::run_collect({relay_path(), "--version"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, std::string("qv-relay ") + QV_RELAY_VERSION + "\n");
}

// A datagram socket standing for the service manager's, at a path of its own.
struct ManagerSocket {
    std::string dir, path;
    qv::Fd fd;
    // Binds before the test starts its relay, so the first notification already has a receiver.
    // `mkdtemp` writes the unique name into `tmp`, which is why that is an array and not a pointer
    // to a literal.
    ManagerSocket() {
        char tmp[] = "/tmp/qv-relay-notify-XXXXXX";
        EXPECT_TRUE(::mkdtemp(tmp));
        dir = tmp;
        path = dir + "/notify";
        fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // `sun_path` is a small fixed array; `snprintf` never writes past it and ends the name
        // with a zero. The path here has 34 characters and fits.
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    }
    // Closing a bound Unix socket leaves its file behind, and `rmdir` takes only an empty
    // directory, so the file goes first.
    ~ManagerSocket() {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
    // The next datagram within `limit`, or nothing.
    std::optional<std::string> next(qv::Duration limit) {
        return read_within(fd.get(), 4096, limit);
    }
};

TEST(RelayOperator, TellsTheServiceManagerItIsReadyFeedsItsWatchdogAndSaysWhenItStops) {
    // Declared before the relay, so it is destroyed after it and the socket exists for as long as
    // the relay may send.
    ManagerSocket manager;
    RelayProcess relay({}, "export NOTIFY_SOCKET=" + manager.path + " WATCHDOG_USEC=300000");
    auto ready = manager.next(5s);
    ASSERT_TRUE(ready);
    // `rfind` from position 0 is a prefix test; the port that follows differs between runs.
    EXPECT_EQ(ready->rfind("READY=1\nSTATUS=listening on 127.0.0.1:", 0), 0u) << *ready;
    // Half the watchdog's time-out: about seven in a second, never fewer than three.
    int fed = 0;
    qv::Instant end = qv::now() + 1s;
    // Each wait gets only what is left of the second, so the loop ends on time whether datagrams
    // come or not.
    while (qv::now() < end) {
        auto got = manager.next(end - qv::now());
        if (got) fed += *got == "WATCHDOG=1";
    }
    // The time-out is 300000 µs, so one is due about every 150 ms. The bounds leave room for a
    // slow machine but still catch a relay that sends without pause.
    EXPECT_GE(fed, 3);
    EXPECT_LE(fed, 10);
    ::kill(relay.pid(), SIGTERM);
    std::optional<std::string> stopping;
    // Keep-alives sent before the signal was handled may still be queued and are skipped. Silence
    // for 3 s ends the loop with an empty value, which then fails the comparison.
    while ((stopping = manager.next(3s)) && *stopping == "WATCHDOG=1") {
    }
    EXPECT_EQ(stopping, "STOPPING=1\nSTATUS=draining");
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayOperator, WatchdogOfAnotherProcessIsNotFed) {
    ManagerSocket manager;
    RelayProcess relay(
        {}, "export NOTIFY_SOCKET=" + manager.path + " WATCHDOG_USEC=100000 WATCHDOG_PID=1");
    auto ready = manager.next(5s);
    ASSERT_TRUE(ready);
    // Readiness is still announced, but 500 ms, five whole time-outs, must pass without a
    // keep-alive.
    EXPECT_EQ(manager.next(500ms), std::nullopt);
}

TEST(RelayOperator, WatchdogSettingsAreReadStrictly) {
    using relay::watchdog_timeout;
    // The last argument is the process asking. A missing or empty pid setting addresses whichever
    // process reads it; a pid that differs or is no number turns the watchdog off.
    EXPECT_EQ(watchdog_timeout("300000", nullptr, 42), qv::milliseconds(300));
    EXPECT_EQ(watchdog_timeout("300000", "42", 42), qv::milliseconds(300));
    EXPECT_EQ(watchdog_timeout("300000", "", 42), qv::milliseconds(300));
    for (const char* bad : {"", "0", "-5", "3e5", "300000 ", "x"}) {
        EXPECT_EQ(watchdog_timeout(bad, nullptr, 42), std::nullopt) << bad;
    }
    EXPECT_EQ(watchdog_timeout(nullptr, nullptr, 42), std::nullopt);
    EXPECT_EQ(watchdog_timeout("300000", "43", 42), std::nullopt);
    EXPECT_EQ(watchdog_timeout("300000", "forty-two", 42), std::nullopt);
    // No socket, or a name that is no socket's: nothing is sent.
    const std::string too_long(200, '/');
    // Empty, relative, an "@" with no abstract name after it, and a path longer than a Unix socket
    // address can hold. A watchdog time is given each time, yet no interval may be reported, since
    // there is nowhere to send.
    for (std::string_view name : {std::string_view(""), std::string_view("relative/path"),
                                  std::string_view("@"), std::string_view(too_long)}) {
        auto n = relay::Notifier::to(name, qv::seconds(1));
        EXPECT_FALSE(n.send("READY=1")) << name;
        EXPECT_EQ(n.keep_alive_interval(), std::nullopt) << name;
    }
}

TEST(RelayOperator, ProcessFiguresAreReadFromTheKernelsLine) {
    // Field 14 utime, 15 stime, 22 starttime (ticks since boot), 23 vsize, 24 rss (pages); the
    // command holds blanks and a parenthesis.
    std::string line =
        "4242 (qv relay) x) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 "
        "1000 8388608 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0\n";
    // The arguments after the line are boot time, ticks a second and page size. CPU time is (250 +
    // 50) / 100 = 3 s, and the start is 1700000000 + 1000 / 100. The name contains ") ", so it has
    // to be ended at the last parenthesis, or the fields after it shift.
    auto p = relay::parse_proc_stat(line, 1700000000, 100, 4096);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->cpu_seconds, 3.0);
    EXPECT_DOUBLE_EQ(p->start_time, 1700000010.0);
    EXPECT_EQ(p->virtual_bytes, 8388608u);
    EXPECT_EQ(p->resident_bytes, 300u * 4096);
    // Nothing at all, a name that is never closed, too few fields, and a utime that is no number.
    for (const char* bad : {"", "4242 (qv-relay S 1", "4242 (qv-relay) S 1 2 3",
                            "4242 (a) S 1 4242 4242 0 -1 4194560 100 0 0 0 x 50 0 0 20 0 1 0 1000 "
                            "8388608 300"}) {
        EXPECT_FALSE(relay::parse_proc_stat(bad, 0, 100, 4096)) << bad;
    }
    auto self = relay::read_process_stats();
    ASSERT_TRUE(self);
    EXPECT_GT(self->resident_bytes, 0u);
    EXPECT_GT(self->open_fds, 2u);
    EXPECT_GT(self->max_fds, self->open_fds);
    // 1.6e9 falls in 2020, so a start time left relative to boot would fail here.
    EXPECT_GT(self->start_time, 1.6e9);
}

// Prefers the copy unpacked under the source tree to the system's. An empty result makes the
// metrics test fail, not skip.
std::string promtool() {
    for (std::string p : {std::string(QV_SOURCE_DIR) + "/.cache/tools/usr/bin/promtool",
                          std::string("/usr/bin/promtool")}) {
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

TEST(RelayOperator, MetricsPassPrometheusOwnCheckAndCountMeetingsAndSessions) {
    std::string tool = promtool();
    ASSERT_FALSE(tool.empty()) << "promtool is missing (scripts/deps.sh unpacks it)";
    RelayProcess relay({"--metrics", "127.0.0.1:0"});
    auto metrics = relay.metrics_address();
    {
        relay::Room room = qv::random();
        qv::Fd host = registered_host(relay.address(), room);
        // 300 ms lies between the 0.25 and 0.5 bucket bounds. Buckets are cumulative, so the first
        // must read 0 and the second 1.
        std::this_thread::sleep_for(300ms);  // the host waits this long for its joiner
        qv::Fd joiner = connect_to(relay.address());
        send_text(joiner.get(), hello_text(Role::joiner, room));
        EXPECT_EQ(read_within(joiner.get(), 1, 5s), "P");
        EXPECT_EQ(read_within(host.get(), 1, 5s), "P");
    }
    // The descriptors closed at the end of the block above, which ends the session. Waiting for
    // its line keeps the scrape from running before the session is counted.
    ASSERT_TRUE(relay.wait_line_with("session end"));
    // Stays open during the scrape without a joiner, so the count of meetings must remain 1.
    qv::Fd waiting = registered_host(relay.address(), qv::random());
    std::string text = http_get(metrics, "/metrics");
    char path[] = "/tmp/qv-relay-metrics-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(qv::net::write_all(fd, text).ok());
    ::close(fd);
    // The checker reads standard input, hence the shell. Its complaints are merged into the
    // output, which must be empty: a warning fails the test even when the status is 0.
    auto checked =
        qv::test::run_collect({"/bin/sh", "-c", tool + " check metrics < " + path + " 2>&1"});
    std::remove(path);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, "") << checked.out;
    EXPECT_EQ(metric(text, "qv_relay_time_to_meet_seconds_count"), 1) << text;
    EXPECT_EQ(metric(text, R"(qv_relay_time_to_meet_seconds_bucket{le="0.25"})"), 0) << text;
    EXPECT_EQ(metric(text, R"(qv_relay_time_to_meet_seconds_bucket{le="0.5"})"), 1) << text;
    EXPECT_GE(metric(text, "qv_relay_time_to_meet_seconds_sum"), 0.3) << text;
    EXPECT_EQ(metric(text, "qv_relay_session_duration_seconds_count"), 1) << text;
    EXPECT_EQ(metric(text, R"(qv_relay_session_duration_seconds_bucket{le="+Inf"})"), 1) << text;
    EXPECT_EQ(
        metric(text, std::string("qv_relay_build_info{version=\"") + QV_RELAY_VERSION + "\"}"), 1)
        << text;
    EXPECT_GE(metric(text, "process_open_fds"), 5) << text;
    EXPECT_GT(metric(text, "process_resident_memory_bytes"), 1e6) << text;
    EXPECT_GT(metric(text, "process_start_time_seconds"), 1.6e9) << text;
    EXPECT_GE(metric(text, "process_cpu_seconds_total"), 0) << text;
    EXPECT_GT(metric(text, "process_max_fds"), metric(text, "process_open_fds")) << text;
}

TEST(RelayOperator, LinesNameTheClientsToTheMillisecondAndRegistrationsAreLimited) {
    RelayProcess relay;
    Pair p = paired(relay.address(), qv::random());
    p.host.reset();
    p.joiner.reset();
    auto end = relay.wait_line_with("session end");
    ASSERT_TRUE(end);
    const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z qv-relay .*)");
    EXPECT_TRUE(std::regex_match(*end, stamped)) << *end;
    EXPECT_NE(end->find(" host=127.0.0.1 joiner=127.0.0.1 "), std::string::npos) << *end;
    // The start line was written before the end line already waited for, so `wait_line_with` has
    // to find lines that came earlier.
    auto start = relay.wait_line_with("session start");
    ASSERT_TRUE(start);
    EXPECT_NE(start->find(" host=127.0.0.1 joiner=127.0.0.1"), std::string::npos) << *start;
    // Registrations: named with their address, a few at once.
    std::vector<qv::Fd> hosts;
    for (uint32_t i = 0; i < 30; ++i) {
        hosts.push_back(registered_host(relay.address(), qv::random(), 0x7f0a0001 + (i << 8)));
    }
    EXPECT_TRUE(relay.wait_line_with("room registered room="));
    auto lines = relay.lines();
    size_t registered = 0;
    for (const auto& l : lines) registered += l.find("room registered") != std::string::npos;
    EXPECT_GE(registered, 2u);  // the paired host's, and the first of these
    // 31 hosts registered in all; fewer than 15 lines shows that the limit took effect.
    EXPECT_LT(registered, 15u);
    EXPECT_TRUE(relay.wait_line_with(" from=127.10.0.1"));
}

}  // namespace
