#include "relay/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/conn_table.h"
#include "relay/flow.h"
#include "relay/hello.h"
#include "relay/metrics.h"
#include "relay/notify.h"
#include "relay/process_stats.h"
#include "relay/proxy.h"
#include "relay/rooms.h"
#include "relay/session_log.h"
#include "relay/siphash.h"

namespace relay {
namespace {

using qv::Instant;
using Kind = TimerHeap::Kind;

// Accepts per listener event.
constexpr int kAcceptBurst = 256;
// A side that is being closed gets this long to take its last bytes and close its end.
constexpr qv::Duration kLinger = qv::seconds(5);
// File descriptors kept apart from connections: listener, epoll, signal, reserve, stdio, the
// log's own, the metrics listener and its clients, slack.
constexpr size_t kSpareFds = 16;
// Descriptors one pair may add: a pipe (two ends) per direction, kept free for it while it lasts.
constexpr size_t kPairFds = 4;
// Pipes when the socket buffers are left to the kernel.
constexpr size_t kUnboundedPipe = 1 << 20;

constexpr uint64_t kListenerId = ~uint64_t{0};
constexpr uint64_t kSignalId = ~uint64_t{0} - 1;
constexpr uint64_t kMetricsTag = ~uint64_t{0} - 16;

size_t open_file_limit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<size_t>(rl.rlim_cur);
}

}  // namespace

size_t minimum_open_files() {
    return kSpareFds + 2 + kPairFds;
}

struct Session {
    Session(size_t pipe_size) : up(pipe_size), down(pipe_size) {}
    uint64_t serial = 0;
    ConnId host = 0, joiner = 0;
    std::string tag;
    Ip host_ip = 0, joiner_ip = 0;
    Instant start, last;   // last: when a byte was last delivered either way
    Flow up;               // host to joiner
    Flow down;             // joiner to host
    int first_to_end = 0;  // 1: the host ended its stream first, 2: the joiner
    // The byte-rate cap (--max-pair-rate): bytes the pair may still pass (negative: owed), and
    // whether its sides are left unread until the debt is paid.
    double allowance = 0;
    Instant refilled{};
    bool throttled = false;
};

struct Server::Impl {
    const std::function<Instant()> clock;
    Config config;
    Log log;
    Stats stats;
    HashKey key = random_hash_key();
    RoomTable rooms;
    AddressCount per_address;
    AddressCount per_prefix;
    AddressCount rooms_per_address;
    AddressCount rooms_per_prefix;
    size_t pipe_size;
    qv::Fd listener, epoll, reserve;
    SocketAddress bound;
    std::unique_ptr<MetricsEndpoint> metrics;
    size_t fd_budget = 0;
    size_t max_conns = 0;

    ConnTable conns;
    std::unordered_map<uint64_t, Session> sessions;
    uint64_t next_session = 1;
    TimerHeap timers;
    std::vector<std::byte> scratch = std::vector<std::byte>(64 * 1024);  // lingering reads
    Instant now = clock();
    bool draining = false;
    Instant drain_end{};
    bool stop = false;
    Notifier* notifier = nullptr;
    std::optional<Instant> keep_alive_due;  // the next "WATCHDOG=1"

    Impl(const Config& c, int log_fd, std::function<Instant()> time)
        : clock(std::move(time)),
          config(c),
          log(log_fd),
          rooms(c.max_rooms, c.room_timeout, key),
          per_address(c.max_per_address, key),
          per_prefix(c.max_per_prefix, key),
          rooms_per_address(c.max_rooms_per_address, key),
          rooms_per_prefix(c.max_rooms_per_prefix, key),
          pipe_size(c.buffer ? c.buffer : kUnboundedPipe) {}

    static ConnId id_of(const Conn& c) { return ConnTable::id_of(c); }

    // ---- the operator's view

    void line(const std::string& text) { log.line(text); }

    // The network `ip` counts in: its /24 (--prefix-length) or, over IPv6, its /64.
    Ip prefix(Ip ip) const {
        return is_ipv4(ip) ? prefix_of(ip, 96 + config.prefix_length)
                           : prefix_of(ip, config.prefix_length_v6);
    }

    void refused(Refusal why, Ip ip) {
        ++stats.refusals[static_cast<size_t>(why)];
        // Clients that leave during their hello (port scans, health checks) are only counted.
        if (why == Refusal::hello_closed) return;
        log.limited(static_cast<size_t>(why),
                    std::string("refused reason=") + refusal_text(why) + " from=" + format_ip(ip),
                    now);
    }

    Stats snapshot() {
        Stats s = stats;
        for (size_t p = 0; p < kPhases; ++p) s.connections[p] = conns.in_phase(Phase(p));
        s.connections[0] = 0;
        s.rooms_waiting = rooms.size();
        s.pairs_active = sessions.size();
        s.max_connections = max_conns;
        s.log_lines_dropped = log.dropped();
        s.log_lines_suppressed = log.suppressed();
        s.draining = draining;
        s.process = read_process_stats();
        return s;
    }

    // ---- connections

    void set_events(Conn& c, uint32_t events) {
        if (events == 0 && (c.hung_up || c.unwatched)) {
            // Its hang-up would be reported on every round while nothing is read from it.
            if (!c.unwatched && ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr) == 0) {
                c.unwatched = true;
                c.events = 0;
            }
            return;
        }
        if (c.events == events && !c.unwatched) return;
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id_of(c);
        int op = c.unwatched ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if (::epoll_ctl(epoll.get(), op, c.fd.get(), &ev) != 0) {
            // Out of kernel memory. A watched connection ends through the normal path, which its
            // hang-up event (always reported) takes on the next round; one out of the set is
            // ended by its pair's idle time-out.
            ::shutdown(c.fd.get(), SHUT_RDWR);
            return;
        }
        c.unwatched = false;
        c.events = events;
    }

    void close_conn(Conn& c) {
        if (c.phase == Phase::free) return;
        give_room_back(c);
        if (c.counted) release_address(c.ip);
        conns.remove(c);
        compact_timers();
    }

    void compact_timers() {
        size_t live = conns.in_phase(Phase::proxy) + conns.in_phase(Phase::hello) +
                      conns.in_phase(Phase::lingering) + sessions.size();
        timers.compact(live, [this](const TimerHeap::Timer& t) {
            if (t.kind == Kind::idle || t.kind == Kind::resume) return sessions.contains(t.id);
            Conn* c = conns.find(t.id);
            if (!c) return false;
            if (t.kind == Kind::linger) return c->phase == Phase::lingering;
            return c->phase == Phase::proxy || c->phase == Phase::hello;
        });
    }

    // Counts `ip` against its address and prefix shares; the refusal when either is used up.
    std::optional<Refusal> admit_address(Ip ip) {
        if (!per_address.admit(ip)) return Refusal::per_address;
        if (!per_prefix.admit(prefix(ip))) {
            per_address.release(ip);
            return Refusal::per_prefix;
        }
        return std::nullopt;
    }

    void release_address(Ip ip) {
        per_address.release(ip);
        per_prefix.release(prefix(ip));
    }

    // Counts a host's room against its address and prefix; the refusal when either has its
    // share of waiting rooms.
    std::optional<Refusal> admit_room(Conn& c) {
        if (!rooms_per_address.admit(c.ip)) return Refusal::rooms_per_address;
        if (!rooms_per_prefix.admit(prefix(c.ip))) {
            rooms_per_address.release(c.ip);
            return Refusal::rooms_per_prefix;
        }
        c.holds_room = true;
        return std::nullopt;
    }

    void give_room_back(Conn& c) {
        if (!c.holds_room) return;
        rooms_per_address.release(c.ip);
        rooms_per_prefix.release(prefix(c.ip));
        c.holds_room = false;
    }

    bool trusted(Ip ip) const {
        return std::any_of(config.proxy_from.begin(), config.proxy_from.end(),
                           [ip](const Cidr& c) { return c.contains(ip); });
    }

    // ---- accepting

    size_t fds_in_use() const { return conns.open() + kPairFds * sessions.size(); }

    bool admissible() const {
        return conns.open() < max_conns && fds_in_use() + 1 + kPairFds <= fd_budget;
    }

    void accept_some() {
        for (int i = 0; i < kAcceptBurst && listener.valid(); ++i) {
            sockaddr_storage sa{};
            socklen_t len = sizeof sa;
            int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EMFILE || errno == ENFILE) {
                    refuse_without_descriptor();
                    continue;
                }
                return;  // EAGAIN, or a failure the next round will see again
            }
            qv::Fd conn(fd);
            Ip ip = client_ip(sa).value_or(0);
            ++stats.accepted;
            // An address past its share is refused before anyone makes way for it.
            bool from_front_end = trusted(ip);
            if (!from_front_end) {
                if (auto why = admit_address(ip)) {
                    refused(*why, ip);
                    continue;
                }
            }
            // Near the budget, the oldest connection still in its hello makes way: filling
            // the relay with partial hellos cannot lock out a real client.
            if (!admissible()) {
                if (Conn* old = conns.oldest_in_hello()) refuse(*old, Refusal::evicted);
            }
            // A full server closes newcomers at once rather than slowing those it serves.
            if (!admissible()) {
                if (!from_front_end) release_address(ip);
                refused(Refusal::max_connections, ip);
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn& c = conns.add(std::move(conn), ip, from_front_end ? Phase::proxy : Phase::hello);
            c.counted = !from_front_end;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = id_of(c);
            if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
                close_conn(c);
                continue;
            }
            c.events = ev.events;
            timers.push({now + config.hello_timeout, id_of(c), Kind::hello});
        }
    }

    // Out of descriptors: the spare one makes room to accept and close the newcomer, so the
    // listener does not stay readable and spin the loop.
    void refuse_without_descriptor() {
        reserve.reset();
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            refused(Refusal::open_files, client_ip(sa).value_or(0));
        }
        reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    // A front end's connection that ended with nothing but (perhaps) its LOCAL header.
    void health_check(Conn& c) {
        ++stats.health_checks;
        drop(c);
    }

    // Closes a connection that has not been paired, counting why.
    void refuse(Conn& c, Refusal why) {
        refused(why, c.ip);
        drop(c);
    }

    // ---- PROXY header (connections from a trusted front end)

    void on_proxy(Conn& c) {
        ProxyHeader header;
        for (;;) {
            size_t want = kProxyFixedSize;
            if (c.proxy.size() >= kProxyFixedSize) {
                want += (size_t{static_cast<uint8_t>(c.proxy[14])} << 8) |
                        static_cast<uint8_t>(c.proxy[15]);
            }
            char buf[kProxyMaxSize];
            size_t room = std::min(want - c.proxy.size(), sizeof buf);
            ssize_t n = ::recv(c.fd.get(), buf, room, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // A front end's health check may connect and leave without a header.
            if (n <= 0 && c.proxy.empty()) return health_check(c);
            if (n <= 0) return refuse(c, Refusal::hello_closed);
            c.proxy.append(buf, static_cast<size_t>(n));
            auto bytes =
                std::span(reinterpret_cast<const std::byte*>(c.proxy.data()), c.proxy.size());
            ProxyState state = check_proxy(bytes, &header);
            if (state == ProxyState::invalid) return refuse(c, Refusal::proxy_missing);
            if (state == ProxyState::complete) break;
        }
        c.proxy = std::string();
        // From now on the client is named by its own address, in every limit and line; a
        // LOCAL header is the front end speaking for itself, with its own address's share.
        if (header.source_ip) c.ip = *header.source_ip;
        c.local = !header.source_ip;
        if (auto why = admit_address(c.ip)) return refuse(c, *why);
        c.counted = true;
        conns.set_phase(c, Phase::hello);
        on_hello(c);
    }

    // ---- hello

    void on_hello(Conn& c) {
        while (c.got < kHelloSize) {
            ssize_t n = ::recv(c.fd.get(), c.hello.data() + c.got, kHelloSize - c.got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0 && c.local && c.got == 0) return health_check(c);
            if (n <= 0) return refuse(c, Refusal::hello_closed);
            c.got = static_cast<uint8_t>(c.got + n);
            auto received = std::span(c.hello.data(), c.got);
            if (check_hello(received) == HelloState::invalid) {
                return refuse(
                    c, looks_like_proxy(received) ? Refusal::proxy_untrusted : Refusal::garbage);
            }
        }
        auto hello = parse_hello(c.hello);
        if (!hello) return refuse(c, Refusal::garbage);
        c.room = hello->room;
        if (hello->role == Role::host) {
            on_host(c);
        } else {
            on_joiner(c);
        }
    }

    void on_host(Conn& c) {
        if (auto why = admit_room(c)) return refuse(c, *why);
        switch (rooms.host(c.room, id_of(c), now)) {
            case RoomTable::Admit::registered:
                break;
            case RoomTable::Admit::duplicate:
                return refuse(c, Refusal::room_taken);
            case RoomTable::Admit::full:
                return refuse(c, Refusal::rooms_full);
        }
        if (!send_byte(c, kRegistered)) {
            rooms.leave(c.room, id_of(c));
            return refuse(c, Refusal::hello_closed);
        }
        conns.set_phase(c, Phase::waiting);
        c.registered = now;
        log.limited(Log::kRegistered,
                    "room registered room=" + room_tag(key, c.room) + " from=" + format_ip(c.ip),
                    now);
        compact_timers();
        // A waiting host only needs watching for its leaving; anything it sends early stays
        // queued and is passed on once it is paired.
        set_events(c, EPOLLRDHUP);
    }

    bool host_still_there(Conn& host) {
        std::byte b;
        ssize_t n = ::recv(host.fd.get(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }

    void on_joiner(Conn& j) {
        auto host_id = rooms.host_of(j.room);
        Conn* h = host_id ? conns.find(*host_id) : nullptr;
        if (h && !host_still_there(*h)) {
            ++stats.waiting_hosts_left;
            drop(*h);
            h = nullptr;
        }
        if (!h) return refuse(j, Refusal::room_unknown);  // the joiner sees the connection closed
        (void)rooms.join(j.room);
        if (!send_byte(*h, kPaired) || !send_byte(j, kPaired)) {
            drop(*h);
            drop(j);
            return;
        }
        uint64_t serial = next_session++;
        auto [it, fresh] = sessions.try_emplace(serial, pipe_size);
        Session& s = it->second;
        s.serial = serial;
        s.host = id_of(*h);
        s.joiner = id_of(j);
        s.tag = room_tag(key, j.room);
        s.start = s.last = s.refilled = now;
        s.allowance = static_cast<double>(config.max_pair_rate);
        give_room_back(*h);
        conns.set_phase(*h, Phase::paired);
        conns.set_phase(j, Phase::paired);
        h->session = j.session = &s;
        ++stats.sessions_started;
        s.host_ip = h->ip;
        s.joiner_ip = j.ip;
        stats.time_to_meet.observe(std::chrono::duration<double>(now - h->registered).count());
        line("session start room=" + s.tag + " host=" + format_ip(s.host_ip) +
             " joiner=" + format_ip(s.joiner_ip));
        timers.push(
            {now + std::min(config.idle_timeout, config.max_session), s.serial, Kind::idle});
        compact_timers();
        update_events(s);
        // Bytes the host sent while it waited are already queued; the level-triggered set
        // reports them on the next round.
    }

    bool send_byte(Conn& c, std::byte b) {
        for (;;) {
            ssize_t n = ::send(c.fd.get(), &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    // ---- pairs

    void update_events(Session& s) {
        Conn* h = conns.find(s.host);
        Conn* j = conns.find(s.joiner);
        if (!h || !j) return;
        // A throttled pair is left alone (failures are still reported) until it may pass again.
        bool go = !s.throttled;
        set_events(*h, (go && s.up.wants_input() ? uint32_t{EPOLLIN} : 0u) |
                           (go && s.down.wants_output() ? uint32_t{EPOLLOUT} : 0u));
        set_events(*j, (go && s.down.wants_input() ? uint32_t{EPOLLIN} : 0u) |
                           (go && s.up.wants_output() ? uint32_t{EPOLLOUT} : 0u));
    }

    // The end of a pair whose `failed_host` side (host when true) failed: a side that had
    // already ended its own stream is closing, not failing.
    End failure(Session& s, bool host_side) {
        if (host_side) return s.up.ended() ? End::host_closed : End::host_error;
        return s.down.ended() ? End::joiner_closed : End::joiner_error;
    }

    // Runs one flow; true while the pair goes on.
    bool run_flow(Session& s, Flow& f, Conn& src, Conn& dst, bool src_is_host) {
        switch (f.pump(src.fd.get(), dst.fd.get(), now)) {
            case Flow::Status::open:
            case Flow::Status::done:
                if (f.ended() && s.first_to_end == 0) s.first_to_end = src_is_host ? 1 : 2;
                return true;
            case Flow::Status::src_failed:
                end_session(s, failure(s, src_is_host));
                return false;
            case Flow::Status::dst_failed:
                end_session(s, failure(s, !src_is_host));
                return false;
            case Flow::Status::no_pipe:
                end_session(s, End::relay_full);
                return false;
        }
        return true;
    }

    void on_paired(Conn& c, uint32_t events) {
        Session& s = *c.session;
        bool is_host = s.host == id_of(c);
        Conn* other = conns.find(is_host ? s.joiner : s.host);
        if (!other) return end_session(s, failure(s, !is_host));
        Flow& out = is_host ? s.up : s.down;
        Flow& in = is_host ? s.down : s.up;
        uint64_t up_before = s.up.delivered(), down_before = s.down.delivered();
        bool alive = true;
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && out.wants_input() && !s.throttled) {
            alive = run_flow(s, out, c, *other, is_host);
        }
        if (alive && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && in.wants_output() &&
            !s.throttled) {
            alive = run_flow(s, in, *other, c, !is_host);
        }
        if (!alive) return;
        count_delivered(s, up_before, down_before);
        if (s.up.done() && s.down.done()) {
            return end_session(s, s.first_to_end == 2 ? End::joiner_closed : End::host_closed);
        }
        // A reset connection stays reported; what could still be passed on has been. A hang-up
        // of a connection whose incoming stream the relay has already ended is only its peer
        // ending its own stream as well: what it sent before is read and passed on first.
        if ((events & EPOLLERR) || ((events & EPOLLHUP) && !in.done())) {
            return end_session(s, failure(s, is_host));
        }
        if (events & EPOLLHUP) c.hung_up = true;
        update_events(s);
    }

    void count_delivered(Session& s, uint64_t up_before, uint64_t down_before) {
        uint64_t up = s.up.delivered() - up_before, down = s.down.delivered() - down_before;
        stats.host_to_joiner += up;
        stats.joiner_to_host += down;
        if (up + down > 0) s.last = now;
        charge(s, up + down);
    }

    // ---- the byte-rate cap: a bucket of one second's bytes per pair, refilled at the rate; a
    // pair that has used more is not read until it is even again.

    void refill(Session& s) {
        double rate = static_cast<double>(config.max_pair_rate);
        double elapsed = std::chrono::duration<double>(now - s.refilled).count();
        s.allowance = std::min(rate, s.allowance + rate * elapsed);
        s.refilled = now;
    }

    void charge(Session& s, uint64_t bytes) {
        if (!config.max_pair_rate || bytes == 0) return;
        refill(s);
        s.allowance -= static_cast<double>(bytes);
        if (s.allowance < 0 && !s.throttled) {
            s.throttled = true;
            timers.push({now + repaid_in(s), s.serial, Kind::resume});
        }
    }

    qv::Duration repaid_in(const Session& s) const {
        double secs = -s.allowance / static_cast<double>(config.max_pair_rate);
        return std::chrono::duration_cast<qv::Duration>(std::chrono::duration<double>(secs)) +
               std::chrono::milliseconds(1);
    }

    void resume(uint64_t serial) {
        auto it = sessions.find(serial);
        if (it == sessions.end()) return;
        Session& s = it->second;
        refill(s);
        if (s.allowance < 0) {
            timers.push({now + repaid_in(s), serial, Kind::resume});
            return;
        }
        s.throttled = false;
        update_events(s);
    }

    void end_session(Session& s, End why) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f",
                      std::chrono::duration<double>(now - s.start).count());
        stats.session_seconds.observe(std::chrono::duration<double>(now - s.start).count());
        line("session end room=" + s.tag + " reason=" + end_text(why) + " seconds=" + seconds +
             " host=" + format_ip(s.host_ip) + " joiner=" + format_ip(s.joiner_ip) +
             " host_to_joiner=" + std::to_string(s.up.delivered()) +
             " joiner_to_host=" + std::to_string(s.down.delivered()));
        ++stats.ends[static_cast<size_t>(why)];
        Conn* h = conns.find(s.host);
        Conn* j = conns.find(s.joiner);
        if (h) h->session = nullptr;
        if (j) j->session = nullptr;
        // Both directions done, or the relay cutting the pair: both are closed now. Otherwise the
        // side that failed is closed now, and the other is told by a shutdown, which lets what it
        // was sent still reach it, and is closed once it closes too. A pair the relay cuts itself
        // is reset on both ends, so that neither side takes the cut for the other's clean end.
        bool both_done = s.up.done() && s.down.done();
        bool host_gone = why == End::host_error || why == End::host_closed;
        bool joiner_gone = why == End::joiner_error || why == End::joiner_closed;
        bool cut = !host_gone && !joiner_gone;
        auto finish = [&](Conn* c, bool gone) {
            if (!c) return;
            if (cut) {
                ::linger l{1, 0};
                ::setsockopt(c->fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            if (gone || both_done || cut) return close_conn(*c);
            linger(*c);
        };
        uint64_t serial = s.serial;  // not a reference into the element being erased
        sessions.erase(serial);
        finish(h, host_gone);
        finish(j, joiner_gone);
        compact_timers();
    }

    void linger(Conn& c) {
        ::shutdown(c.fd.get(), SHUT_WR);
        conns.set_phase(c, Phase::lingering);
        set_events(c, EPOLLIN | EPOLLRDHUP);
        timers.push({now + kLinger, id_of(c), Kind::linger});
    }

    void on_lingering(Conn& c) {
        for (int i = 0; i < 4; ++i) {
            ssize_t n = ::recv(c.fd.get(), scratch.data(), scratch.size(), 0);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            return close_conn(c);
        }
    }

    // Closes a connection in any phase, taking it out of its room or session.
    void drop(Conn& c) {
        switch (c.phase) {
            case Phase::free:
                return;
            case Phase::waiting:
                rooms.leave(c.room, id_of(c));
                break;
            case Phase::paired:
                if (c.session) {
                    return end_session(*c.session,
                                       failure(*c.session, c.session->host == id_of(c)));
                }
                break;
            default:
                break;
        }
        close_conn(c);
    }

    // ---- timers

    void check_pair(uint64_t serial) {
        auto it = sessions.find(serial);
        if (it == sessions.end()) return;
        Session& s = it->second;
        Instant idle_due = s.last + config.idle_timeout;
        Instant due = idle_due;
        for (const Flow* f : {&s.up, &s.down}) {
            if (auto since = f->waiting_since()) {
                Instant stall_due = *since + config.idle_timeout;
                if (stall_due <= now) return end_session(s, End::stalled);
                due = std::min(due, stall_due);
            }
        }
        if (idle_due <= now) return end_session(s, End::idle);
        // No pair outlasts the longest session, so the relay is no free tunnel.
        Instant last_due = s.start + config.max_session;
        if (last_due <= now) return end_session(s, End::max_session);
        timers.push({std::min(due, last_due), serial, Kind::idle});
    }

    void run_timers() {
        for (ConnId id : rooms.expire(now)) {
            if (Conn* c = conns.find(id); c && c->phase == Phase::waiting) {
                ++stats.rooms_expired;
                log.limited(Log::kRoomExpired,
                            "wait ended reason=room-expired room=" + room_tag(key, c->room), now);
                close_conn(*c);
            }
        }
        while (!timers.empty() && timers.top().at <= now) {
            TimerHeap::Timer t = timers.top();
            timers.pop();
            switch (t.kind) {
                case Kind::hello:
                    if (Conn* c = conns.find(t.id);
                        c && (c->phase == Phase::hello || c->phase == Phase::proxy)) {
                        refuse(*c, Refusal::hello_timeout);
                    }
                    break;
                case Kind::linger:
                    if (Conn* c = conns.find(t.id); c && c->phase == Phase::lingering) {
                        close_conn(*c);
                    }
                    break;
                case Kind::idle:
                    check_pair(t.id);
                    break;
                case Kind::resume:
                    resume(t.id);
                    break;
            }
        }
        if (metrics) metrics->expire(now);
        if (keep_alive_due && *keep_alive_due <= now) {
            notifier->send("WATCHDOG=1");
            keep_alive_due = now + *notifier->keep_alive_interval();
        }
        if (draining && (sessions.empty() || now >= drain_end)) stop = true;
    }

    int wait_ms() {
        std::optional<Instant> next = rooms.next_expiry();
        if (!timers.empty() && (!next || timers.top().at < *next)) next = timers.top().at;
        if (draining && (!next || drain_end < *next)) next = drain_end;
        if (keep_alive_due && (!next || *keep_alive_due < *next)) next = keep_alive_due;
        int cap = log.pending() ? 50 : 1000;  // lines waiting for standard error: try again soon
        if (!next) return cap;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - clock()).count();
        return static_cast<int>(std::clamp<int64_t>(left, 0, cap));
    }

    void dispatch(uint64_t id, uint32_t events) {
        if (id == kListenerId) return accept_some();
        if (metrics && metrics->owns(id)) {
            return metrics->on_event(id, now, [this] { return render_metrics(snapshot()); });
        }
        Conn* c = conns.find(id);
        if (!c) return;  // closed earlier in this round
        switch (c->phase) {
            case Phase::proxy:
                return on_proxy(*c);
            case Phase::hello:
                return on_hello(*c);
            case Phase::waiting:
                ++stats.waiting_hosts_left;
                return drop(*c);  // the host left (or was reset) while waiting
            case Phase::paired:
                return on_paired(*c, events);
            case Phase::lingering:
                return on_lingering(*c);
            case Phase::free:
            case Phase::count_:
                return;
        }
    }

    // ---- stopping

    void on_signal(int fd) {
        signalfd_siginfo info{};
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGHUP) {
                line("hangup ignored");
            } else if (info.ssi_signo == SIGTERM && !draining) {
                start_drain();
            } else {
                stop = true;
            }
        }
    }

    // Stops accepting, closes what is not yet paired, and lets the pairs run out their
    // drain period.
    void start_drain() {
        draining = true;
        notifier->send("STOPPING=1\nSTATUS=draining");
        drain_end = now + config.drain_timeout;
        listener.reset();
        std::vector<ConnId> unpaired;
        conns.for_each_open([&](Conn& c) {
            if (c.phase == Phase::proxy || c.phase == Phase::hello || c.phase == Phase::waiting) {
                unpaired.push_back(id_of(c));
            }
        });
        for (ConnId id : unpaired) {
            if (Conn* c = conns.find(id)) refuse(*c, Refusal::draining);
        }
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.3f",
                      std::chrono::duration<double>(config.drain_timeout).count());
        line("draining: " + std::to_string(sessions.size()) + " pairs may run up to " + secs +
             " s");
        if (sessions.empty()) stop = true;
    }

    void stop_all() {
        std::vector<uint64_t> serials;
        for (auto& [serial, s] : sessions) serials.push_back(serial);
        for (uint64_t serial : serials) end_session(sessions.at(serial), End::stopping);
        conns.for_each_open([&](Conn& c) { close_conn(c); });
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

qv::Result<std::unique_ptr<Server>> Server::create(const Config& config, int log_fd,
                                                   std::function<qv::Instant()> clock) {
    size_t limit = open_file_limit();
    if (limit < minimum_open_files()) return std::error_code(EMFILE, std::system_category());
    auto impl = std::make_unique<Impl>(config, log_fd, std::move(clock));
    auto l = listen_on(config.listen, SOMAXCONN);
    if (!l && !config.listen_given && l.error() == std::errc::address_family_not_supported) {
        // A system without IPv6: the default takes IPv4 clients alone.
        l = listen_on(SocketAddress{mapped_ipv4(0), config.listen.port, false}, SOMAXCONN);
    }
    if (!l) return l.error();
    impl->listener = std::move(*l);
    if (config.buffer) {
        // Accepted connections take these sizes from the listener, window scaling included.
        int size = static_cast<int>(config.buffer);
        ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    auto bound = bound_address(impl->listener.get());
    if (!bound) return bound.error();
    impl->bound = *bound;
    impl->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!impl->epoll.valid()) return qv::last_error();
    impl->reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerId;
    if (::epoll_ctl(impl->epoll.get(), EPOLL_CTL_ADD, impl->listener.get(), &ev) != 0) {
        return qv::last_error();
    }
    if (config.metrics) {
        auto m = MetricsEndpoint::create(*config.metrics, impl->epoll.get(), kMetricsTag);
        if (!m) return m.error();
        impl->metrics = std::move(*m);
    }
    impl->fd_budget = limit - kSpareFds;
    impl->max_conns = std::min(config.max_connections, impl->fd_budget);
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

SocketAddress Server::address() const {
    return impl_->bound;
}
size_t Server::max_connections() const {
    return impl_->max_conns;
}

qv::Result<void> Server::run(int signal_fd, Notifier& notifier) {
    Impl& s = *impl_;
    if (s.metrics) s.line("metrics on " + format_socket_address(s.metrics->address()));
    std::string listening = "listening on " + format_socket_address(s.bound) + " (at most " +
                            std::to_string(s.max_conns) + " connections)";
    s.line(listening);
    s.notifier = &notifier;
    notifier.send("READY=1\nSTATUS=" + listening);
    if (auto every = notifier.keep_alive_interval()) s.keep_alive_due = s.clock() + *every;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kSignalId;
    if (::epoll_ctl(s.epoll.get(), EPOLL_CTL_ADD, signal_fd, &ev) != 0) return qv::last_error();
    std::array<epoll_event, 512> events;
    while (!s.stop) {
        int n = ::epoll_wait(s.epoll.get(), events.data(), static_cast<int>(events.size()),
                             s.wait_ms());
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = qv::last_error();
            s.stop_all();
            return err;
        }
        s.now = s.clock();
        for (int i = 0; i < n && !s.stop; ++i) {
            if (events[i].data.u64 == kSignalId) {
                s.on_signal(signal_fd);
                continue;
            }
            s.dispatch(events[i].data.u64, events[i].events);
        }
        s.run_timers();
        s.log.flush();
    }
    ::epoll_ctl(s.epoll.get(), EPOLL_CTL_DEL, signal_fd, nullptr);
    s.stop_all();
    s.line("stopped");
    s.log.drain(qv::seconds(1));
    return {};
}

}  // namespace relay
