// Measures qv-relay scaled out behind HAProxy and with its memory bound, each against a baseline
// of the same run: aggregate throughput of concurrent pairs through HAProxy over three relays
// against the same through one relay, one pair through HAProxy against one pair direct, one pair
// with the bounded buffers against the kernel's automatic sizes (the relay's former behaviour)
// and socat; and a churn soak (pairs opening, moving 64 KiB, closing) that reports the relay's
// resident memory after its first minute and at its end. Prints markdown. With
// QV_RELAY_FORMER naming a build of the relay from before the memory bound, one pair through it
// is measured too, as the bound's baseline. The ipv6 mode sets one pair over IPv6 against one over
// IPv4 through one dual-stack relay.
// Usage: relay_scale_bench QV_RELAY HAPROXY_CFG [scale RUNS | soak SECONDS | ipv6 RUNS]
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "common/random.h"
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
    // "listening on 127.0.0.1:PORT (…" or "[::]:PORT (…": reached at 127.0.0.1 either way.
    size_t end = line.find(" (");
    size_t colon = line.rfind(':', end);
    auto a = qv::net::parse_address("127.0.0.1" + line.substr(colon, end - colon));
    if (colon == std::string::npos || end == std::string::npos || !a) die("no address in " + line);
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

// A pair through the relay at [::1]:port.
Link relay_link_ipv6(uint16_t port, qv::u128 room) {
    auto connect6 = [port] {
        qv::Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 dst{};
        dst.sin6_family = AF_INET6;
        dst.sin6_port = htons(port);
        dst.sin6_addr = in6addr_loopback;
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
            die("connect to [::1]");
        }
        (void)qv::net::set_nodelay(fd.get());
        return fd;
    };
    Link l;
    l.a = connect6();
    if (!qv::net::write_all(l.a.get(), relay::encode_hello({relay::Role::host, room})).ok()) {
        die("hello");
    }
    read_byte(l.a.get(), 'R');
    l.b = connect6();
    if (!qv::net::write_all(l.b.get(), relay::encode_hello({relay::Role::joiner, room})).ok()) {
        die("hello");
    }
    read_byte(l.b.get(), 'P');
    read_byte(l.a.get(), 'P');
    return l;
}

// One pair over IPv6 against one pair over IPv4, through one dual-stack relay ([::]), runs
// interleaved.
int ipv6(const std::string& relay_path, int runs) {
    constexpr size_t kBytes = size_t{1} << 30;
    Process relay;
    qv::net::Address v4 = start_relay(relay, relay_path, {"--listen", "[::]:0"});
    qv::u128 room = qv::u128{0x1b6} << 64;
    std::vector<double> over4, over6, ratio;
    for (int r = 0; r < runs; ++r) {
        std::vector<Link> a;
        a.push_back(relay_link(v4, room++));
        double g4 = throughput_gbps(a, kBytes);
        std::vector<Link> b;
        b.push_back(relay_link_ipv6(v4.port, room++));
        double g6 = throughput_gbps(b, kBytes);
        over4.push_back(g4);
        over6.push_back(g6);
        ratio.push_back(g6 / g4);
    }
    std::printf("## One pair over IPv6 and over IPv4\n\n");
    std::printf(
        "One relay listening on [::] (dual-stack), one pair streaming %zu MiB over ::1 and one "
        "over 127.0.0.1, %d runs interleaved; medians, the ratio the median of each run's.\n\n",
        kBytes >> 20, runs);
    std::printf("| measurement | value | ratio | target |\n|---|---|---|---|\n");
    std::printf("| one pair over IPv4 | %.1f Gbit/s | 1.00 (baseline) | |\n", median(over4));
    std::printf("| one pair over IPv6 | %.1f Gbit/s | %.2f of IPv4 | ≥ 0.9 |\n", median(over6),
                median(ratio));
    return 0;
}

// Attack connections held open from many source addresses, each slot opened again (at most twice
// a second) once the far end has closed it: `bytes` is what each sends when it opens.
class Holders {
  public:
    Holders(qv::net::Address front, std::vector<uint32_t> sources,
            std::function<std::string()> bytes)
        : front_(front),
          sources_(std::move(sources)),
          bytes_(std::move(bytes)),
          fds_(sources_.size()),
          opened_at_(sources_.size()) {}

    void run(const std::atomic<bool>& stop) {
        std::vector<pollfd> polls(fds_.size());
        while (!stop) {
            auto now = Clock::now();
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (!fds_[i].valid() && now - opened_at_[i] >= 500ms) open(i, now);
                polls[i] = {fds_[i].valid() ? fds_[i].get() : -1, POLLIN, 0};
            }
            if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[64];
                if (::recv(fds_[i].get(), buf, sizeof buf, MSG_DONTWAIT) <= 0) fds_[i].reset();
            }
        }
        fds_.clear();
    }
    uint64_t opened() const { return opened_; }

  private:
    void open(size_t i, Clock::time_point now) {
        opened_at_[i] = now;
        qv::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in src = qv::net::to_sockaddr({sources_[i], 0});
        sockaddr_in dst = qv::net::to_sockaddr(front_);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
            return;
        }
        std::string b = bytes_();
        if (::send(fd.get(), b.data(), b.size(), MSG_NOSIGNAL) < 0) return;
        fds_[i] = std::move(fd);
        ++opened_;
    }

    qv::net::Address front_;
    std::vector<uint32_t> sources_;
    std::function<std::string()> bytes_;
    std::vector<qv::Fd> fds_;
    std::vector<Clock::time_point> opened_at_;
    uint64_t opened_ = 0;
};

std::string random_bytes(size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(qv::random());
    return s;
}

// `per` slots on each of `hosts` addresses in each of `nets` /24s of 127.SECOND.0.0/16.
std::vector<uint32_t> sources(uint32_t second, uint32_t nets, uint32_t hosts, uint32_t per) {
    std::vector<uint32_t> out;
    for (uint32_t n = 0; n < nets; ++n) {
        for (uint32_t h = 1; h <= hosts; ++h) {
            for (uint32_t k = 0; k < per; ++k)
                out.push_back(0x7f000000 | second << 16 | n << 8 | h);
        }
    }
    return out;
}

// One honest pair through the front end, each computer from an address of its own: the seconds
// from the host's connect to both "P", or nothing when they did not meet within 5 s each step.
std::optional<double> honest_meeting(qv::net::Address front, uint32_t host_ip, uint32_t joiner_ip) {
    auto start = Clock::now();
    qv::u128 room = qv::random();
    auto step = [](int fd, char want) {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        return ::poll(&p, 1, 5000) == 1 && ::recv(fd, &c, 1, 0) == 1 && c == want;
    };
    auto enter = [&](uint32_t ip, relay::Role role) {
        qv::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in src = qv::net::to_sockaddr({ip, 0});
        sockaddr_in dst = qv::net::to_sockaddr(front);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 ||
            !qv::net::write_all(fd.get(), relay::encode_hello({role, room})).ok()) {
            fd.reset();
        }
        return fd;
    };
    qv::Fd host = enter(host_ip, relay::Role::host);
    if (!host.valid() || !step(host.get(), 'R')) return std::nullopt;
    qv::Fd joiner = enter(joiner_ip, relay::Role::joiner);
    if (!joiner.valid() || !step(joiner.get(), 'P') || !step(host.get(), 'P')) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Meetings {
    size_t pairs = 0, within_1s = 0, met = 0;
    double p50 = 0, p99 = 0;
};

// `pairs` honest pairs, four at a time, from addresses of 127.SECOND.0.0/16.
Meetings honest_pairs(qv::net::Address front, size_t pairs, uint32_t second) {
    std::vector<double> times(pairs, 1e9);
    std::atomic<size_t> next{0};
    std::array<std::thread, 4> workers;
    for (auto& w : workers) {
        w = std::thread([&] {
            for (size_t i; (i = next++) < pairs;) {
                uint32_t base = 0x7f000000 | second << 16 | static_cast<uint32_t>(i) << 8;
                if (auto t = honest_meeting(front, base | 1, base | 2)) times[i] = *t;
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    for (auto& t : workers) t.join();
    Meetings m;
    m.pairs = pairs;
    for (double t : times) {
        m.met += t < 1e9;
        m.within_1s += t <= 1.0;
    }
    std::sort(times.begin(), times.end());
    m.p50 = times[pairs / 2];
    m.p99 = times[std::min(pairs - 1, pairs * 99 / 100)];
    return m;
}

// Honest pairs through HAProxy over three relays, first unattacked, then while a waiting-room
// flood, partial hellos and garbage come through the same front end at once.
int attack(const std::string& relay_path, const std::string& cfg) {
    constexpr size_t kPairs = 250;
    constexpr uint32_t kFloodPerAddress = 20, kSlowPerAddress = 5;
    std::vector<Process> r(3);
    std::vector<qv::net::Address> relays;
    for (auto& p : r)
        relays.push_back(start_relay(p, relay_path, {"--proxy-from", "127.0.0.1/32"}));
    Process haproxy;
    std::string dir;
    qv::net::Address front = start_haproxy(haproxy, cfg, relays, dir);
    Meetings quiet = honest_pairs(front, kPairs, 200);

    std::atomic<bool> stop{false};
    Holders flood(front, sources(100, 42, 5, kFloodPerAddress), [] {
        return std::string(reinterpret_cast<const char*>(
                               relay::encode_hello({relay::Role::host, qv::random()}).data()),
                           relay::kHelloSize);
    });
    Holders slowloris(front, sources(101, 30, 5, kSlowPerAddress), [] {
        auto h = relay::encode_hello({relay::Role::host, qv::random()});
        return std::string(reinterpret_cast<const char*>(h.data()), 10);
    });
    std::atomic<uint64_t> garbage{0};
    std::array<std::thread, 4> attackers;
    attackers[0] = std::thread([&] { flood.run(stop); });
    attackers[1] = std::thread([&] { slowloris.run(stop); });
    for (int g = 0; g < 2; ++g) {
        attackers[2 + g] = std::thread([&, g] {
            for (uint32_t n = 0; !stop; ++n) {
                uint32_t ip = 0x7f660000 | static_cast<uint32_t>(g) << 8 | (n % 50 + 1);
                qv::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                sockaddr_in src = qv::net::to_sockaddr({ip, 0});
                sockaddr_in dst = qv::net::to_sockaddr(front);
                if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
                    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
                    continue;
                }
                std::string junk = random_bytes(relay::kHelloSize);
                if (::send(fd.get(), junk.data(), junk.size(), MSG_NOSIGNAL) > 0) ++garbage;
            }
        });
    }
    std::this_thread::sleep_for(5s);  // the flood and the partial hellos built up
    auto attack_start = Clock::now();
    uint64_t garbage_before = garbage;
    Meetings attacked = honest_pairs(front, kPairs, 201);
    double attack_secs = std::chrono::duration<double>(Clock::now() - attack_start).count();
    uint64_t garbage_rate = static_cast<uint64_t>((garbage - garbage_before) / attack_secs);
    stop = true;
    for (auto& t : attackers) t.join();
    std::error_code removed;
    std::filesystem::remove_all(dir, removed);

    std::printf("## Honest pairs under attack through HAProxy\n\n");
    std::printf(
        "deploy/haproxy/qv-relay.cfg (ports moved, maxconn lowered to fit this machine's "
        "open-file limit) over three relays with their default options. %zu "
        "honest pairs, four at a time, each computer from an address of its own; time to meet "
        "from the host's connect to both \"P\" (a pair that did not meet counts as never). "
        "Unattacked first, then in the same run while at once: a waiting-room flood (host hellos "
        "of rooms nobody joins, %u at a time on each of 210 addresses in 42 /24s, each opened "
        "again when closed, %llu opened), partial hellos (10 bytes, %u held on each of 150 "
        "addresses, %llu opened) and garbage "
        "(21 random bytes then close, two loops from 100 addresses, %llu a second).\n\n",
        kPairs, kFloodPerAddress, static_cast<unsigned long long>(flood.opened()), kSlowPerAddress,
        static_cast<unsigned long long>(slowloris.opened()),
        static_cast<unsigned long long>(garbage_rate));
    std::printf("| measurement | unattacked | under attack | target |\n|---|---|---|---|\n");
    std::printf(
        "| pairs met within 1 s | %.1f %% | %.1f %% | ≥ 99 %% |\n",
        100.0 * static_cast<double>(quiet.within_1s) / static_cast<double>(quiet.pairs),
        100.0 * static_cast<double>(attacked.within_1s) / static_cast<double>(attacked.pairs));
    std::printf("| pairs met at all | %zu of %zu | %zu of %zu | |\n", quiet.met, quiet.pairs,
                attacked.met, attacked.pairs);
    std::printf("| time to meet, median | %.1f ms | %.1f ms | |\n", quiet.p50 * 1e3,
                attacked.p50 * 1e3);
    std::printf("| time to meet, 99th percentile | %.1f ms | %.1f ms (%.2f of unattacked) | |\n",
                quiet.p99 * 1e3, attacked.p99 * 1e3, attacked.p99 / quiet.p99);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        die("usage: relay_scale_bench QV_RELAY HAPROXY_CFG scale RUNS | soak SECONDS | ipv6 RUNS "
            "| attack");
    }
    ::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    std::string mode = argv[3];
    int n = argc > 4 ? std::max(1, std::atoi(argv[4])) : 0;
    if (mode == "scale") return scale(argv[1], argv[2], n ? n : 3);
    if (mode == "soak") return soak(argv[1], n ? n : 600);
    if (mode == "ipv6") return ipv6(argv[1], n ? n : 5);
    if (mode == "attack") return attack(argv[1], argv[2]);
    die("unknown mode " + mode);
}
