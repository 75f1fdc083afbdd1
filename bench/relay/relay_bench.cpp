// Measures qv-relay against socat relaying the same stream and against direct loopback TCP:
// throughput of one stream, round-trip time of a 16-byte ping-pong, and resident memory with
// many waiting rooms. Prints a markdown section. Usage: relay_bench QV_RELAY [SOCAT [RUNS
// [relay-stream]]]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/relay/harness.h"
#include "common/child.h"
#include "common/lines.h"
#include "common/net.h"
#include "relay/hello.h"

namespace relay_bench {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "relay_bench: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace relay_bench

namespace {

using namespace relay_bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kStreamBytes = size_t{1} << 30;
constexpr size_t kChunk = 128 * 1024;
constexpr int kPings = 20000;
constexpr size_t kRooms = 10000;

qv::Fd accept_or_die(int listener) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) die("accept");
    (void)qv::net::set_nodelay(fd);
    return qv::Fd(fd);
}

// A connection through a forwarder listening on `front` towards our listener.
Link forwarded_link(int listener, qv::net::Address front) {
    Link l;
    l.a = connect_or_die(front);
    l.b = accept_or_die(listener);
    return l;
}

double throughput_gbps(Link l) {
    std::vector<char> out(kChunk, 'x'), in(kChunk);
    auto start = Clock::now();
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < kStreamBytes) {
            ssize_t n =
                ::send(l.a.get(), out.data(), std::min(kChunk, kStreamBytes - sent), MSG_NOSIGNAL);
            if (n <= 0) die("send");
            sent += static_cast<size_t>(n);
        }
    });
    size_t got = 0;
    while (got < kStreamBytes) {
        ssize_t n = ::recv(l.b.get(), in.data(), in.size(), 0);
        if (n <= 0) die("recv");
        got += static_cast<size_t>(n);
    }
    auto secs = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    return static_cast<double>(kStreamBytes) * 8 / secs / 1e9;
}

// The median round trip of kPings.
double rtt_us(Link l) {
    char msg[16] = "ping-pong-bytes";
    char back[16];
    std::thread echo([&] {
        for (int i = 0; i < kPings; ++i) {
            if (::recv(l.b.get(), back, sizeof back, MSG_WAITALL) != 16) die("echo recv");
            if (::send(l.b.get(), back, 16, MSG_NOSIGNAL) != 16) die("echo send");
        }
    });
    char got[16];
    std::vector<double> samples;
    samples.reserve(kPings);
    for (int i = 0; i < kPings; ++i) {
        auto start = Clock::now();
        if (::send(l.a.get(), msg, 16, MSG_NOSIGNAL) != 16) die("ping send");
        if (::recv(l.a.get(), got, 16, MSG_WAITALL) != 16) die("ping recv");
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    echo.join();
    std::nth_element(samples.begin(), samples.begin() + kPings / 2, samples.end());
    return samples[kPings / 2];
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Process {
    pid_t pid = -1;
    ~Process() {
        if (pid > 0) qv::kill_and_reap(pid);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: relay_bench QV_RELAY [SOCAT]");
    std::string relay_path = argv[1];
    std::string socat_path = argc > 2 ? argv[2] : "/usr/bin/socat";
    const int kRuns = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    ::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);

    // The relay, on a free port it reports.
    Process relay;
    qv::net::Address relay_addr;
    {
        qv::ChildOptions opt;
        opt.in = qv::Stream::null;
        auto c =
            qv::spawn({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", relay_path, "--listen",
                       "127.0.0.1:0", "--max-per-address", "20000", "--max-per-prefix", "20000",
                       "--max-rooms-per-address", "20000", "--max-rooms-per-prefix", "20000"},
                      opt);
        if (!c) die("cannot start qv-relay");
        relay.pid = c->pid;
        qv::LineReader r(c->out.get());
        auto line = r.read_line(4096, qv::now() + 10s);
        if (!line) die("qv-relay did not start");
        size_t at = line->find("127.0.0.1:");
        auto a = qv::net::parse_address(line->substr(at, line->find(' ', at) - at));
        if (!a) die("no address in " + *line);
        relay_addr = *a;
        // Keep draining its lines so that it never blocks on them.
        std::thread([fd = c->out.release()] {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            ::close(fd);
        }).detach();
    }

    // Our sink, and socat relaying a front port to it.
    auto sink = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::yes);
    if (!sink) die("listen");
    auto sink_addr = qv::net::local_address(sink->get());
    Process socat;
    uint16_t socat_port = 0;
    {
        auto probe = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::yes);
        socat_port = qv::net::local_address(probe->get())->port;
    }
    {
        qv::ChildOptions opt;
        opt.in = opt.out = qv::Stream::null;
        auto c = qv::spawn(
            {socat_path, "-b", "131072",
             "TCP-LISTEN:" + std::to_string(socat_port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay",
             "TCP:127.0.0.1:" + std::to_string(sink_addr->port) + ",nodelay"},
            opt);
        if (!c) die("cannot start socat");
        socat.pid = c->pid;
    }
    qv::net::Address socat_addr{0x7f000001, socat_port};

    auto direct_link = [&] {
        Link l;
        l.a = connect_or_die(*sink_addr);
        l.b = accept_or_die(sink->get());
        return l;
    };
    uint64_t room = 1;

    if (argc > 4 && std::string(argv[4]) == "relay-stream") {
        // Only the relay's stream, over and over: for looking at the relay with a profiler.
        for (int run = 0; run < kRuns; ++run) {
            std::printf("%.1f Gbit/s\n", throughput_gbps(relay_link(relay_addr, room++)));
        }
        return 0;
    }
    std::vector<double> direct, viasocat, viarelay, rdirect, rsocat, rrelay;
    for (int run = 0; run < kRuns; ++run) {
        direct.push_back(throughput_gbps(direct_link()));
        viasocat.push_back(throughput_gbps(forwarded_link(sink->get(), socat_addr)));
        viarelay.push_back(throughput_gbps(relay_link(relay_addr, room++)));
        rdirect.push_back(rtt_us(direct_link()));
        rsocat.push_back(rtt_us(forwarded_link(sink->get(), socat_addr)));
        rrelay.push_back(rtt_us(relay_link(relay_addr, room++)));
    }

    // Memory: the relay's resident set with many hosts waiting at once.
    std::this_thread::sleep_for(200ms);
    double rss_idle = rss_mib(relay.pid);
    std::vector<qv::Fd> hosts;
    for (size_t i = 0; i < kRooms; ++i) {
        hosts.push_back(connect_or_die(relay_addr, 0x7f010001 + static_cast<uint32_t>(i / 100)));
        auto h = relay::encode_hello({relay::Role::host, (qv::u128{1} << 100) + i});
        if (!qv::net::write_all(hosts.back().get(), h).ok()) die("hello");
    }
    for (auto& h : hosts) read_byte(h.get(), 'R');
    double rss_rooms = rss_mib(relay.pid);
    hosts.clear();

    double d = median(direct), s = median(viasocat), r = median(viarelay);
    double rd = median(rdirect), rs = median(rsocat), rr = median(rrelay);
    std::printf("## Relay (qv-relay)\n\n");
    std::printf(
        "One stream of %zu MiB through each path, %d runs interleaved, median; "
        "ping-pong of 16 bytes, %d round trips per run, median round trip of each run, "
        "median of the runs.\n\n",
        kStreamBytes >> 20, kRuns, kPings);
    std::printf("| figure | value | ratio | goal |\n|---|---|---|---|\n");
    std::printf("| throughput, direct loopback TCP | %.1f Gbit/s | 1.00 (baseline) | |\n", d);
    std::printf("| throughput, socat -b 131072 | %.1f Gbit/s | %.2f of direct | |\n", s, s / d);
    std::printf(
        "| throughput, qv-relay | %.1f Gbit/s | %.2f of direct, %.2f of socat | "
        "≥ 0.7 of direct, ≥ 1.0 of socat |\n",
        r, r / d, r / s);
    std::printf("| round trip, direct loopback TCP | %.1f µs | 1.00 (baseline) | |\n", rd);
    std::printf("| round trip, socat | %.1f µs | %.2f of direct | |\n", rs, rs / rd);
    std::printf(
        "| round trip, qv-relay | %.1f µs | %.2f of direct, %.2f of socat | "
        "≤ 1.0 of socat |\n",
        rr, rr / rd, rr / rs);
    std::printf("| resident memory, qv-relay idle | %.1f MiB | | |\n", rss_idle);
    std::printf("| resident memory, qv-relay with %zu waiting rooms | %.1f MiB | | ≤ 64 MiB |\n",
                kRooms, rss_rooms);
    return 0;
}
