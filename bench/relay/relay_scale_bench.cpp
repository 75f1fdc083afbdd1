// Measures qv-relay scaled out behind HAProxy and with its memory bound, each against a baseline
// of the same run: aggregate throughput of concurrent pairs through HAProxy over three relays
// against the same through one relay, one pair through HAProxy against one pair direct, one pair
// with the bounded buffers against the kernel's automatic sizes (the relay's former behaviour)
// and socat; and a churn soak (pairs opening, moving 64 KiB, closing) that reports the relay's
// resident memory after its first minute and at its end. Prints markdown. With
// QV_RELAY_FORMER naming a build of the relay from before the memory bound, one pair through it
// is measured too, as the bound's baseline.
// Usage: relay_scale_bench QV_RELAY HAPROXY_CFG [scale RUNS | soak SECONDS]
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/relay/harness.h"
#include "common/child.h"
#include "common/lines.h"
#include "common/net.h"
#include "relay/hello.h"
#include "relay/options.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 128 * 1024;

// Programs started for the measurement, stopped when it ends, however it ends.
std::vector<pid_t>& children() {
    static std::vector<pid_t> pids;
    return pids;
}

}  // namespace

namespace relay_bench {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "relay_scale_bench: %s\n", what.c_str());
    for (pid_t pid : children()) qv::kill_and_reap(pid);
    std::exit(1);
}

}  // namespace relay_bench

namespace {

using namespace relay_bench;

// Streams `bytes` through every link at once; the aggregate in Gbit/s. The ends cost little, so
// that the relays and HAProxy are what is measured: the sender passes pages of a memory file
// with sendfile, the receiver discards what arrives without copying it (MSG_TRUNC).
double throughput_gbps(std::vector<Link>& links, size_t bytes) {
    static const int source = [] {
        int fd = ::memfd_create("relay-bench", MFD_CLOEXEC);
        std::vector<char> data(kChunk * 8, 'x');
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            die("memfd");
        }
        return fd;
    }();
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (Link& l : links) {
        threads.emplace_back([&l, bytes] {
            size_t sent = 0;
            while (sent < bytes) {
                off_t offset = 0;
                ssize_t n =
                    ::sendfile(l.a.get(), source, &offset, std::min(kChunk * 8, bytes - sent));
                if (n <= 0) die("sendfile");
                sent += static_cast<size_t>(n);
            }
        });
        threads.emplace_back([&l, bytes] {
            size_t got = 0;
            while (got < bytes) {
                ssize_t n = ::recv(l.b.get(), nullptr, 1 << 20, MSG_TRUNC);
                if (n <= 0) die("recv");
                got += static_cast<size_t>(n);
            }
        });
    }
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(bytes) * static_cast<double>(links.size()) * 8 / secs / 1e9;
}

// CPU time (user and system, all threads) a process has used so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));  // past "pid (comm) "
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Idle time of the whole machine so far (all cores), in seconds.
double machine_idle_seconds() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double user, nice, system, idle, iowait;
    stat >> cpu >> user >> nice >> system >> idle >> iowait;
    return (idle + iowait) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Cores a set of processes kept busy while `work` ran: their CPU time over the wall time.
struct CoresUsed {
    double cpu = 0, wall = 0;
    double cores() const { return wall > 0 ? cpu / wall : 0; }
};

// `pids` empty: the cores the whole machine left idle.
template <typename F>
auto measure_cores(const std::vector<pid_t>& pids, CoresUsed& used, F work) {
    auto total = [&] {
        if (pids.empty()) return machine_idle_seconds();
        double sum = 0;
        for (pid_t p : pids) sum += cpu_seconds(p);
        return sum;
    };
    double before = total();
    auto start = Clock::now();
    auto result = work();
    used.wall += std::chrono::duration<double>(Clock::now() - start).count();
    used.cpu += total() - before;
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Process {
    pid_t pid = -1;
    void started(pid_t p) {
        pid = p;
        children().push_back(p);
    }
    ~Process() {
        if (pid <= 0) return;
        qv::kill_and_reap(pid);
        std::erase(children(), pid);
    }
};

uint16_t free_port() {
    auto probe = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::yes);
    if (!probe) die("listen");
    return qv::net::local_address(probe->get())->port;
}

// A relay on a free port with `options`; its lines are read and dropped.
qv::net::Address start_relay(Process& p, const std::string& path,
                             std::vector<std::string> options) {
    std::vector<std::string> argv = {"/bin/sh", "-c",       "exec \"$0\" \"$@\" 2>&1",
                                     path,      "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), options.begin(), options.end());
    qv::ChildOptions opt;
    opt.in = qv::Stream::null;
    auto c = qv::spawn(argv, opt);
    if (!c) die("cannot start qv-relay");
    p.started(c->pid);
    qv::LineReader r(c->out.get());
    std::string line;
    while (line.find("listening on") == std::string::npos) {
        auto got = r.read_line(4096, qv::now() + 10s);
        if (!got) die("qv-relay did not start");
        line = *got;
    }
    size_t at = line.find("127.0.0.1:");
    auto a = qv::net::parse_address(line.substr(at, line.find(' ', at) - at));
    if (!a) die("no address in " + line);
    std::thread([fd = c->out.release()] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }).detach();
    return *a;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    size_t at = 0;
    bool found = false;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
        found = true;
    }
    if (!found) die("the configuration has no " + from);
}

// HAProxy with the shipped configuration, its ports moved to `front` and the three relays.
qv::net::Address start_haproxy(Process& p, const std::string& shipped,
                               const std::vector<qv::net::Address>& relays, std::string& dir) {
    std::ifstream in(shipped);
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    qv::net::Address front{0x7f000001, free_port()};
    replace_all(config, "127.0.0.1:39390", qv::net::format_address(front));
    replace_all(config, "127.0.0.1:39389", "127.0.0.1:" + std::to_string(free_port()));
    for (size_t i = 0; i < relays.size(); ++i) {
        replace_all(config, "127.0.0.1:3939" + std::to_string(i + 1),
                    qv::net::format_address(relays[i]));
    }
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    replace_all(config, "maxconn 60000",
                "maxconn " + std::to_string(std::min<rlim_t>(rl.rlim_cur / 3, 60000)));
    char tmp[] = "/tmp/qv-relay-bench-XXXXXX";
    if (!::mkdtemp(tmp)) die("mkdtemp");
    dir = tmp;
    std::ofstream(dir + "/qv-relay.cfg") << config;
    qv::ChildOptions opt;
    opt.in = opt.out = qv::Stream::null;
    opt.err = qv::Stream::null;
    auto c = qv::spawn({"/usr/sbin/haproxy", "-db", "-f", dir + "/qv-relay.cfg"}, opt);
    if (!c) die("cannot start haproxy");
    p.started(c->pid);
    for (int i = 0; i < 200 && !qv::net::connect_tcp(front, 100ms); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(2500ms);  // every relay through its health checks
    return front;
}

std::vector<Link> links(qv::net::Address relay, size_t n, qv::u128& room) {
    std::vector<Link> out;
    for (size_t i = 0; i < n; ++i) out.push_back(relay_link(relay, room++));
    return out;
}

int scale(const std::string& relay_path, const std::string& cfg, int runs) {
    constexpr size_t kPairs = 12;
    constexpr size_t kPairBytes = size_t{256} << 20;
    constexpr size_t kStreamBytes = size_t{1} << 30;
    Process one, r[3], auto_sized, former_relay, haproxy, socat, sink_owner;
    qv::net::Address single = start_relay(one, relay_path, {});
    qv::net::Address unbounded = start_relay(auto_sized, relay_path, {"--buffer", "0"});
    const char* former_path = std::getenv("QV_RELAY_FORMER");
    std::optional<qv::net::Address> former;
    if (former_path && *former_path) former = start_relay(former_relay, former_path, {});
    std::vector<qv::net::Address> three;
    for (auto& p : r) three.push_back(start_relay(p, relay_path, {"--proxy-from", "127.0.0.1/32"}));
    std::string dir;
    qv::net::Address front = start_haproxy(haproxy, cfg, three, dir);

    // socat relaying a front port to our sink, the baseline of the relay's own benchmark.
    auto sink = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::yes);
    if (!sink) die("listen");
    uint16_t socat_port = free_port();
    {
        qv::ChildOptions opt;
        opt.in = opt.out = qv::Stream::null;
        auto c = qv::spawn(
            {"/usr/bin/socat", "-b", "131072",
             "TCP-LISTEN:" + std::to_string(socat_port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay",
             "TCP:127.0.0.1:" + std::to_string(qv::net::local_address(sink->get())->port) +
                 ",nodelay"},
            opt);
        if (!c) die("cannot start socat");
        socat.started(c->pid);
    }
    auto socat_link = [&] {
        Link l;
        l.a = connect_or_die({0x7f000001, socat_port});
        l.b.reset(::accept4(sink->get(), nullptr, nullptr, SOCK_CLOEXEC));
        return l;
    };

    qv::u128 room = qv::u128{1} << 90;
    CoresUsed one_relay_cores, three_relay_cores, haproxy_cores, clients_one, clients_ha, idle_one,
        idle_ha;
    std::vector<double> agg_one, agg_ha, pair_direct, pair_ha, bounded, autosized, viasocat,
        viaformer;
    for (int run = 0; run < runs; ++run) {
        auto l1 = links(single, kPairs, room);
        agg_one.push_back(measure_cores({one.pid}, one_relay_cores, [&] {
            return measure_cores({::getpid()}, clients_one, [&] {
                return measure_cores({}, idle_one, [&] { return throughput_gbps(l1, kPairBytes); });
            });
        }));
        auto l3 = links(front, kPairs, room);
        agg_ha.push_back(measure_cores({r[0].pid, r[1].pid, r[2].pid}, three_relay_cores, [&] {
            return measure_cores({haproxy.pid}, haproxy_cores, [&] {
                return measure_cores({::getpid()}, clients_ha, [&] {
                    return measure_cores({}, idle_ha,
                                         [&] { return throughput_gbps(l3, kPairBytes); });
                });
            });
        }));
        // One pair each way of passing it, the ones compared with each other next to each
        // other, so that the load others put on the machine weighs on both alike.
        auto one_pair = [&](qv::net::Address relay) {
            std::vector<Link> l;
            l.push_back(relay_link(relay, room++));
            return throughput_gbps(l, kStreamBytes);
        };
        pair_direct.push_back(one_pair(single));
        pair_ha.push_back(one_pair(front));
        bounded.push_back(one_pair(single));
        autosized.push_back(one_pair(unbounded));
        if (former) viaformer.push_back(one_pair(*former));
        std::vector<Link> s;
        s.push_back(socat_link());
        viasocat.push_back(throughput_gbps(s, kStreamBytes));
    }
    double a1 = median(agg_one), a3 = median(agg_ha), pd = median(pair_direct),
           ph = median(pair_ha), b = median(bounded), u = median(autosized), s = median(viasocat);
    // Ratios are medians of each run's ratio: the machine's load changes from run to run.
    auto ratio = [](const std::vector<double>& x, const std::vector<double>& y) {
        std::vector<double> r;
        for (size_t i = 0; i < x.size(); ++i) r.push_back(x[i] / y[i]);
        return median(r);
    };
    std::printf("## Relay behind HAProxy, and its memory bound\n\n");
    std::printf(
        "%zu concurrent pairs streaming %zu MiB each, one pair streaming %zu MiB; %d runs "
        "interleaved, median of the runs, ratios the median of each run's ratio. HAProxy %s with "
        "deploy/haproxy/qv-relay.cfg (ports "
        "moved), three relays behind it; the single relay alone on its port.\n\n",
        kPairs, kPairBytes >> 20, kStreamBytes >> 20, runs, "2.6");
    std::printf("| figure | value | ratio | goal |\n|---|---|---|---|\n");
    std::printf("| %zu pairs through one relay | %.1f Gbit/s | 1.00 (baseline) | |\n", kPairs, a1);
    std::printf(
        "| %zu pairs through HAProxy over three relays | %.1f Gbit/s | %.2f of one relay "
        "| ≥ 2.4 |\n",
        kPairs, a3, ratio(agg_ha, agg_one));
    std::printf(
        "| cores used through one relay: the relay, the clients; left idle on the machine | "
        "%.2f, %.2f; %.2f | | |\n",
        one_relay_cores.cores(), clients_one.cores(), idle_one.cores());
    std::printf(
        "| cores used through HAProxy: the three relays, HAProxy, the clients; left idle on the "
        "machine | %.2f, %.2f, %.2f; %.2f | | |\n",
        three_relay_cores.cores(), haproxy_cores.cores(), clients_ha.cores(), idle_ha.cores());
    std::printf("| one pair direct to a relay | %.1f Gbit/s | 1.00 (baseline) | |\n", pd);
    std::printf("| one pair through HAProxy and a relay | %.1f Gbit/s | %.2f of direct | |\n", ph,
                ratio(pair_ha, pair_direct));
    std::printf(
        "| one pair, kernel's automatic buffers and 1 MiB pipes (`--buffer 0`, the "
        "former behaviour) | %.1f Gbit/s | 1.00 (baseline) | |\n",
        u);
    std::printf(
        "| one pair, bounded buffers (`--buffer %zuk`, the default) | %.1f Gbit/s | %.2f "
        "of automatic, %.2f of socat | ≥ 0.9 of automatic, ≥ 1.0 of socat |\n",
        relay::Config{}.buffer >> 10, b, ratio(bounded, autosized), ratio(bounded, viasocat));
    std::printf("| one stream through socat -b 131072 | %.1f Gbit/s | | |\n", s);
    if (former) {
        double f = median(viaformer);
        std::printf(
            "| one pair through the relay built before the bound | %.1f Gbit/s | bounded: "
            "%.2f of it | ≥ 0.9 |\n",
            f, ratio(bounded, viaformer));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}

int soak(const std::string& relay_path, int seconds) {
    constexpr size_t kWorkers = 4;
    constexpr size_t kMove = 64 * 1024;
    Process relay;
    qv::net::Address addr = start_relay(relay, relay_path, {});
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sessions{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            std::vector<char> out(kMove, 'z'), in(kMove);
            qv::u128 room = (qv::u128{w + 1} << 100);
            for (uint32_t i = 0; !stop; ++i) {
                // Sources rotate over many loopback addresses: closed connections wait in
                // TIME_WAIT and one address has only so many ports.
                uint32_t source = 0x7f030001 + (static_cast<uint32_t>(w) << 16) + (i % 4096 << 4);
                Link l = relay_link(addr, room++, source);
                if (!qv::net::write_all(
                         l.a.get(),
                         std::span(reinterpret_cast<const std::byte*>(out.data()), out.size()))
                         .ok()) {
                    die("soak send");
                }
                if (::recv(l.b.get(), in.data(), in.size(), MSG_WAITALL) !=
                    static_cast<ssize_t>(kMove)) {
                    die("soak recv");
                }
                ++sessions;
            }
        });
    }
    auto start = Clock::now();
    std::vector<std::pair<int, double>> samples;
    double first_minute = 0;
    for (int t = 10; t <= seconds; t += 10) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        double rss = rss_mib(relay.pid);
        if (t == 60) first_minute = rss;
        samples.push_back({t, rss});
    }
    stop = true;
    for (auto& t : workers) t.join();
    double end_rss = samples.back().second;
    if (first_minute == 0) first_minute = samples.front().second;
    std::printf("## Relay churn soak\n\n");
    std::printf(
        "%zu workers, each opening a pair, moving %zu KiB host to joiner and closing, over and "
        "over for %d s: %llu sessions (%.0f a second). Resident memory of qv-relay.\n\n",
        kWorkers, kMove >> 10, seconds, static_cast<unsigned long long>(sessions.load()),
        static_cast<double>(sessions.load()) / seconds);
    std::printf("| figure | value | ratio | goal |\n|---|---|---|---|\n");
    std::printf("| resident memory after the first minute | %.1f MiB | 1.00 (baseline) | |\n",
                first_minute);
    std::printf("| resident memory at the end | %.1f MiB | %.2f of the first minute | ≤ 1.10 |\n",
                end_rss, end_rss / first_minute);
    double peak = 0;
    for (auto& [t, rss] : samples) peak = std::max(peak, rss);
    std::printf("| highest sample (every 10 s) | %.1f MiB | | |\n", peak);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) die("usage: relay_scale_bench QV_RELAY HAPROXY_CFG scale RUNS | soak SECONDS");
    ::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    std::string mode = argv[3];
    int n = argc > 4 ? std::max(1, std::atoi(argv[4])) : 0;
    if (mode == "scale") return scale(argv[1], argv[2], n ? n : 3);
    if (mode == "soak") return soak(argv[1], n ? n : 600);
    die("unknown mode " + mode);
}
