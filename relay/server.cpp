#include "relay/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/hello.h"
#include "relay/rooms.h"
#include "relay/siphash.h"

namespace relay {
namespace {

using qv::Instant;

// A burst in one direction of a pair is spliced through a pipe of this size: a few calls move
// it. A flow holds its pipe only while it carries more than small messages.
constexpr int kPipeSize = 1 << 20;
// A pump moves at most this many pipe loads per event, so one busy pair cannot starve others.
constexpr int kPumpRounds = 4;
// The first read of each pump copies at most this much (see copy_small); every pipe holds it.
constexpr size_t kSmallRead = 4096;
// Accepts per listener event.
constexpr int kAcceptBurst = 256;
// A side that is being closed gets this long to take its last bytes and close its end.
constexpr qv::Duration kLinger = qv::seconds(5);
// File descriptors kept apart from connections: listener, epoll, signal, reserve, stdio, slack.
constexpr size_t kSpareFds = 16;
// Descriptors one pair may add: a pipe (two ends) per direction, kept free for it while it lasts.
constexpr size_t kPairFds = 4;

constexpr uint64_t kListenerId = ~uint64_t{0};
constexpr uint64_t kStopId = ~uint64_t{0} - 1;

enum class Phase : uint8_t { free, hello, waiting, paired, lingering };

struct Session;

struct Conn {
    qv::Fd fd;
    uint32_t index = 0;  // place in the server's table; with `gen` it makes the connection id
    uint32_t gen = 0;
    Phase phase = Phase::free;
    uint8_t got = 0;  // hello bytes received
    uint32_t ip = 0;
    uint32_t events = 0;  // epoll interest now registered
    std::array<std::byte, kHelloSize> hello{};
    Room room = 0;
    Session* session = nullptr;
};

// One direction of a pair: bytes from `src` go to `dst` directly or, when they come in bursts
// or `dst` is slow, through the pipe.
struct Flow {
    qv::Fd rd, wr;         // the pipe, while the flow has one
    size_t capacity = 0;   // the size of the pipe
    size_t pending = 0;    // bytes in the pipe
    uint64_t bytes = 0;    // bytes taken from the source
    bool blocked = false;  // pipe bytes wait for the destination to take them
};

struct Session {
    uint64_t serial = 0;
    uint64_t host = 0, joiner = 0;  // connection ids
    Room room = 0;
    std::string tag;
    Instant start, last;
    Flow up;    // host to joiner
    Flow down;  // joiner to host
};

enum class TimerKind : uint8_t { hello, idle, linger };

struct Timer {
    Instant at;
    uint64_t id;  // connection id, or session serial for idle
    TimerKind kind;
    bool operator>(const Timer& o) const { return at > o.at; }
};

enum class End { host_closed, joiner_closed, host_error, joiner_error, idle, relay_full, stopping };

const char* end_text(End e) {
    switch (e) {
        case End::host_closed:
            return "host-closed";
        case End::joiner_closed:
            return "joiner-closed";
        case End::host_error:
            return "host-error";
        case End::joiner_error:
            return "joiner-error";
        case End::idle:
            return "idle";
        case End::relay_full:
            return "relay-full";
        case End::stopping:
            return "relay-stopping";
    }
    return "?";
}

size_t open_file_limit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<size_t>(rl.rlim_cur);
}

}  // namespace

void log_line(std::FILE* log, const std::string& text) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::fprintf(log, "%s qv-relay %s\n", stamp, text.c_str());
    std::fflush(log);
}

struct Server::Impl {
    Config config;
    std::FILE* log;
    HashKey key = random_hash_key();
    RoomTable rooms;
    AddressCount per_address;
    qv::Fd listener, epoll, reserve;
    qv::net::Address bound;
    size_t fd_budget = 0;
    size_t max_conns = 0;

    std::deque<Conn> conns;  // stable addresses; index is the low half of a connection id
    std::vector<uint32_t> free_slots;
    size_t open_conns = 0;
    std::unordered_map<uint64_t, Session> sessions;
    uint64_t next_session = 1;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
    std::vector<std::byte> scratch = std::vector<std::byte>(64 * 1024);  // lingering reads
    Instant now = qv::now();

    Impl(const Config& c, std::FILE* l)
        : config(c),
          log(l),
          rooms(c.max_rooms, c.room_timeout, key),
          per_address(c.max_per_address) {}

    // ---- connection slots

    static uint64_t make_id(uint32_t index, uint32_t gen) {
        return (static_cast<uint64_t>(gen) << 32) | index;
    }
    static uint64_t id_of(const Conn& c) { return make_id(c.index, c.gen); }

    Conn* find(uint64_t id) {
        uint32_t index = static_cast<uint32_t>(id);
        if (index >= conns.size()) return nullptr;
        Conn& c = conns[index];
        if (c.phase == Phase::free || c.gen != static_cast<uint32_t>(id >> 32)) return nullptr;
        return &c;
    }

    Conn& new_conn(qv::Fd fd, uint32_t ip) {
        uint32_t index;
        if (!free_slots.empty()) {
            index = free_slots.back();
            free_slots.pop_back();
        } else {
            index = static_cast<uint32_t>(conns.size());
            conns.emplace_back().index = index;
        }
        Conn& c = conns[index];
        c.fd = std::move(fd);
        c.phase = Phase::hello;
        c.got = 0;
        c.ip = ip;
        c.events = 0;
        c.room = 0;
        c.session = nullptr;
        ++open_conns;
        return c;
    }

    void close_conn(Conn& c) {
        if (c.phase == Phase::free) return;
        c.fd.reset();  // also leaves the epoll set
        per_address.release(c.ip);
        c.phase = Phase::free;
        c.session = nullptr;
        ++c.gen;
        free_slots.push_back(c.index);
        --open_conns;
    }

    void set_events(Conn& c, uint32_t events) {
        if (c.events == events) return;
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id_of(c);
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &ev) != 0) {
            // Out of kernel memory: end the connection through the normal path, which its
            // hang-up event (always reported) takes on the next round.
            ::shutdown(c.fd.get(), SHUT_RDWR);
            return;
        }
        c.events = events;
    }

    // ---- logging

    void line(const std::string& text) { log_line(log, text); }

    // ---- accepting

    size_t fds_in_use() const { return open_conns + kPairFds * sessions.size(); }

    bool admissible() const {
        return open_conns < max_conns && fds_in_use() + 1 + kPairFds <= fd_budget;
    }

    void accept_some() {
        for (int i = 0; i < kAcceptBurst; ++i) {
            sockaddr_in sa{};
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
            uint32_t ip = ntohl(sa.sin_addr.s_addr);
            // A full server closes newcomers at once rather than slowing those it serves.
            if (!admissible() || !per_address.admit(ip)) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn& c = new_conn(std::move(conn), ip);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = id_of(c);
            if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
                close_conn(c);
                continue;
            }
            c.events = ev.events;
            timers.push({now + config.hello_timeout, id_of(c), TimerKind::hello});
        }
    }

    // Out of descriptors: the spare one makes room to accept and close the newcomer, so the
    // listener does not stay readable and spin the loop.
    void refuse_without_descriptor() {
        reserve.reset();
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) ::close(fd);
        reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    // ---- hello

    void on_hello(Conn& c) {
        while (c.got < kHelloSize) {
            ssize_t n = ::recv(c.fd.get(), c.hello.data() + c.got, kHelloSize - c.got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return drop(c);
            c.got = static_cast<uint8_t>(c.got + n);
            auto state = check_hello(std::span(c.hello.data(), c.got));
            if (state == HelloState::invalid) return drop(c);
        }
        auto hello = parse_hello(c.hello);
        if (!hello) return drop(c);
        c.room = hello->room;
        if (hello->role == Role::host) {
            on_host(c);
        } else {
            on_joiner(c);
        }
    }

    void on_host(Conn& c) {
        if (rooms.host(c.room, id_of(c), now) != RoomTable::Admit::registered) return drop(c);
        if (!send_byte(c, kRegistered)) {
            rooms.leave(c.room, id_of(c));
            return drop(c);
        }
        c.phase = Phase::waiting;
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
        Conn* h = host_id ? find(*host_id) : nullptr;
        if (h && !host_still_there(*h)) {
            rooms.leave(h->room, *host_id);
            drop(*h);
            h = nullptr;
        }
        if (!h) return drop(j);  // unknown room: the joiner sees the connection closed
        (void)rooms.join(j.room);

        Session s;
        if (!send_byte(*h, kPaired) || !send_byte(j, kPaired)) {
            drop(*h);
            drop(j);
            return;
        }
        s.serial = next_session++;
        s.host = id_of(*h);
        s.joiner = id_of(j);
        s.room = j.room;
        s.tag = room_tag(key, j.room);
        s.start = s.last = now;
        auto [it, fresh] = sessions.emplace(s.serial, std::move(s));
        Session& session = it->second;
        h->phase = j.phase = Phase::paired;
        h->session = j.session = &session;
        line("session start room=" + session.tag);
        timers.push({now + config.idle_timeout, session.serial, TimerKind::idle});
        update_events(session);
        // Bytes the host sent while it waited are already queued; the level-triggered set
        // reports them on the next round.
    }

    bool ensure_pipe(Flow& f) {
        if (f.rd.valid()) return true;
        int p[2];
        if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return false;
        f.rd.reset(p[0]);
        f.wr.reset(p[1]);
        // A smaller pipe still works, only with more calls: the kernel may refuse the size
        // to an unprivileged user whose pipes already hold many pages.
        ::fcntl(f.wr.get(), F_SETPIPE_SZ, kPipeSize);
        int size = ::fcntl(f.wr.get(), F_GETPIPE_SZ);
        f.capacity = size > 0 ? static_cast<size_t>(size) : kSmallRead;
        return true;
    }

    static void release_pipe(Flow& f) {
        f.rd.reset();
        f.wr.reset();
        f.capacity = 0;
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

    Conn* host_of(Session& s) { return find(s.host); }
    Conn* joiner_of(Session& s) { return find(s.joiner); }

    void update_events(Session& s) {
        Conn* h = host_of(s);
        Conn* j = joiner_of(s);
        if (!h || !j) return;
        set_events(*h, (s.up.blocked ? 0u : uint32_t{EPOLLIN}) |
                           (s.down.blocked ? uint32_t{EPOLLOUT} : 0u));
        set_events(*j, (s.down.blocked ? 0u : uint32_t{EPOLLIN}) |
                           (s.up.blocked ? uint32_t{EPOLLOUT} : 0u));
    }

    enum class Pumped { ok, src_closed, src_failed, dst_failed, no_pipe };

    // A plain copy of what `src` has, through a small buffer: most messages of a session are
    // small (input, acknowledgements, keep-alives), and for them one recv and one send cost
    // less than moving pages through a pipe. What `dst` cannot take now goes into the (empty)
    // pipe, so the order of bytes is kept. `more` tells whether the read filled the buffer.
    Pumped copy_small(Session& s, Flow& f, Conn& src, Conn& dst, bool& more) {
        std::array<std::byte, kSmallRead> buf;
        ssize_t n;
        do {
            n = ::recv(src.fd.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n == 0) return Pumped::src_closed;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Pumped::src_failed;
            more = false;
            return Pumped::ok;
        }
        size_t got = static_cast<size_t>(n);
        f.bytes += got;
        s.last = now;
        more = got == buf.size();
        ssize_t w;
        do {
            w = ::send(dst.fd.get(), buf.data(), got, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (w < 0 && errno == EINTR);
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Pumped::dst_failed;
        size_t sent = w > 0 ? static_cast<size_t>(w) : 0;
        if (sent < got) {
            if (!ensure_pipe(f)) return Pumped::no_pipe;
            // At most kSmallRead bytes into an empty pipe, which holds at least that much.
            ssize_t p = ::write(f.wr.get(), buf.data() + sent, got - sent);
            if (p != static_cast<ssize_t>(got - sent)) return Pumped::no_pipe;
            f.pending = got - sent;
        }
        return Pumped::ok;
    }

    // Moves what `src` has sent towards `dst`: first what the pipe holds, then new bytes, the
    // first read copied, the rest of a burst spliced. A flow that only carried a small message
    // gives its pipe back.
    Pumped pump(Session& s, Flow& f, Conn& src, Conn& dst) {
        bool more = true;  // the last read filled its buffer, so the source may hold more
        bool first = true;
        for (int round = 0; round < kPumpRounds * 2; ++round) {
            if (f.pending > 0) {
                ssize_t n = ::splice(f.rd.get(), nullptr, dst.fd.get(), nullptr, f.pending,
                                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (n > 0) {
                    f.pending -= static_cast<size_t>(n);
                    s.last = now;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    f.blocked = true;
                    return Pumped::ok;
                }
                return Pumped::dst_failed;
            }
            if (!more) {
                // A short read emptied the socket as far as we know; the level-triggered set
                // tells us if more has come, which saves a read per message that would fail.
                f.blocked = false;
                return Pumped::ok;
            }
            if (first) {
                first = false;
                Pumped r = copy_small(s, f, src, dst, more);
                if (r != Pumped::ok) return r;
                if (f.pending == 0 && !more) release_pipe(f);
                continue;
            }
            if (!ensure_pipe(f)) return Pumped::no_pipe;
            ssize_t n = ::splice(src.fd.get(), nullptr, f.wr.get(), nullptr, f.capacity,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                f.pending = static_cast<size_t>(n);
                f.bytes += static_cast<uint64_t>(n);
                s.last = now;
                more = static_cast<size_t>(n) >= f.capacity;
                continue;
            }
            if (n == 0) return Pumped::src_closed;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                f.blocked = false;
                return Pumped::ok;
            }
            return Pumped::src_failed;
        }
        // Turn used up: come back when the destination can take more.
        f.blocked = f.pending > 0;
        return Pumped::ok;
    }

    void on_paired(Conn& c, uint32_t events) {
        Session& s = *c.session;
        bool is_host = s.host == id_of(c);
        Conn* other = find(is_host ? s.joiner : s.host);
        if (!other) return end_session(s, is_host ? End::joiner_error : End::host_error);
        Flow& out = is_host ? s.up : s.down;
        Flow& in = is_host ? s.down : s.up;
        End closed = is_host ? End::host_closed : End::joiner_closed;
        End mine = is_host ? End::host_error : End::joiner_error;
        End theirs = is_host ? End::joiner_error : End::host_error;

        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            switch (pump(s, out, c, *other)) {
                case Pumped::ok:
                    break;
                case Pumped::src_closed:
                    return end_session(s, closed);
                case Pumped::src_failed:
                    return end_session(s, mine);
                case Pumped::dst_failed:
                    return end_session(s, theirs);
                case Pumped::no_pipe:
                    return end_session(s, End::relay_full);
            }
        }
        if (events & EPOLLOUT) {
            switch (pump(s, in, *other, c)) {
                case Pumped::ok:
                    break;
                case Pumped::src_closed:
                    return end_session(s, is_host ? End::joiner_closed : End::host_closed);
                case Pumped::src_failed:
                    return end_session(s, theirs);
                case Pumped::dst_failed:
                    return end_session(s, mine);
                case Pumped::no_pipe:
                    return end_session(s, End::relay_full);
            }
        }
        // A reset connection stays reported; what could still be passed on has been.
        if (events & (EPOLLHUP | EPOLLERR)) return end_session(s, mine);
        update_events(s);
    }

    void end_session(Session& s, End why) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f",
                      std::chrono::duration<double>(now - s.start).count());
        line("session end room=" + s.tag + " reason=" + end_text(why) + " seconds=" + seconds +
             " host_to_joiner=" + std::to_string(s.up.bytes) +
             " joiner_to_host=" + std::to_string(s.down.bytes));
        Conn* h = host_of(s);
        Conn* j = joiner_of(s);
        if (h) h->session = nullptr;
        if (j) j->session = nullptr;
        // The side that closed or failed is closed now. The other side is told by a shutdown,
        // which lets what it was sent still reach it, and is closed once it closes too.
        auto finish = [&](Conn* c, bool gone) {
            if (!c) return;
            if (gone || why == End::stopping) return close_conn(*c);
            linger(*c);
        };
        finish(h, why == End::host_closed || why == End::host_error);
        finish(j, why == End::joiner_closed || why == End::joiner_error);
        uint64_t serial = s.serial;  // not a reference into the element being erased
        sessions.erase(serial);
    }

    void linger(Conn& c) {
        ::shutdown(c.fd.get(), SHUT_WR);
        c.phase = Phase::lingering;
        set_events(c, EPOLLIN | EPOLLRDHUP);
        timers.push({now + kLinger, id_of(c), TimerKind::linger});
    }

    void on_lingering(Conn& c) {
        for (int i = 0; i < kPumpRounds; ++i) {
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
                    bool is_host = c.session->host == id_of(c);
                    return end_session(*c.session, is_host ? End::host_error : End::joiner_error);
                }
                break;
            default:
                break;
        }
        close_conn(c);
    }

    // ---- timers

    void run_timers() {
        for (ConnId id : rooms.expire(now)) {
            if (Conn* c = find(id); c && c->phase == Phase::waiting) close_conn(*c);
        }
        while (!timers.empty() && timers.top().at <= now) {
            Timer t = timers.top();
            timers.pop();
            switch (t.kind) {
                case TimerKind::hello:
                    if (Conn* c = find(t.id); c && c->phase == Phase::hello) close_conn(*c);
                    break;
                case TimerKind::linger:
                    if (Conn* c = find(t.id); c && c->phase == Phase::lingering) close_conn(*c);
                    break;
                case TimerKind::idle: {
                    auto it = sessions.find(t.id);
                    if (it == sessions.end()) break;
                    Instant due = it->second.last + config.idle_timeout;
                    if (due <= now) {
                        end_session(it->second, End::idle);
                    } else {
                        timers.push({due, t.id, TimerKind::idle});
                    }
                    break;
                }
            }
        }
    }

    int wait_ms() {
        std::optional<Instant> next = rooms.next_expiry();
        if (!timers.empty() && (!next || timers.top().at < *next)) next = timers.top().at;
        if (!next) return 1000;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - qv::now()).count();
        return static_cast<int>(std::clamp<int64_t>(left, 0, 1000));
    }

    void dispatch(uint64_t id, uint32_t events) {
        if (id == kListenerId) return accept_some();
        Conn* c = find(id);
        if (!c) return;  // closed earlier in this round
        switch (c->phase) {
            case Phase::hello:
                return on_hello(*c);
            case Phase::waiting:
                return drop(*c);  // the host left (or was reset) while waiting
            case Phase::paired:
                return on_paired(*c, events);
            case Phase::lingering:
                return on_lingering(*c);
            case Phase::free:
                return;
        }
    }

    void stop_all() {
        std::vector<uint64_t> serials;
        for (auto& [serial, s] : sessions) serials.push_back(serial);
        for (uint64_t serial : serials) end_session(sessions.at(serial), End::stopping);
        for (Conn& c : conns) close_conn(c);
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

qv::Result<std::unique_ptr<Server>> Server::create(const Config& config, std::FILE* log) {
    auto impl = std::make_unique<Impl>(config, log);
    auto l = qv::net::listen_tcp(config.listen, qv::net::Reuse::yes);
    if (!l) return l.error();
    impl->listener = std::move(*l);
    QV_TRY(qv::net::set_blocking(impl->listener.get(), qv::net::Blocking::no));
    auto bound = qv::net::local_address(impl->listener.get());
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
    size_t limit = open_file_limit();
    impl->fd_budget = limit > kSpareFds ? limit - kSpareFds : 0;
    impl->max_conns = std::min(config.max_connections, impl->fd_budget);
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

qv::net::Address Server::address() const {
    return impl_->bound;
}
size_t Server::max_connections() const {
    return impl_->max_conns;
}

qv::Result<void> Server::run(int stop_fd) {
    Impl& s = *impl_;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kStopId;
    if (::epoll_ctl(s.epoll.get(), EPOLL_CTL_ADD, stop_fd, &ev) != 0) return qv::last_error();
    std::array<epoll_event, 512> events;
    bool stopping = false;
    while (!stopping) {
        int n = ::epoll_wait(s.epoll.get(), events.data(), static_cast<int>(events.size()),
                             s.wait_ms());
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = qv::last_error();
            s.stop_all();
            return err;
        }
        s.now = qv::now();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kStopId) {
                stopping = true;
                continue;
            }
            s.dispatch(events[i].data.u64, events[i].events);
        }
        s.run_timers();
    }
    ::epoll_ctl(s.epoll.get(), EPOLL_CTL_DEL, stop_fd, nullptr);
    s.stop_all();
    return {};
}

}  // namespace relay
