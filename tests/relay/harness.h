// Test side of the relay: starts the real qv-relay program on a free loopback port, collects
// the lines it writes, and speaks the hello as the session program does.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"
#include "common/lines.h"
#include "common/net.h"
#include "relay/hello.h"

namespace relay_test {

using namespace std::chrono_literals;

inline std::string relay_path() {
    return std::string(QV_BUILD_DIR) + "/bin/qv-relay";
}

// The relay process, stopped by its own pid when dropped.
class RelayProcess {
  public:
    // `shell` runs in the shell that then becomes the relay (for limits such as "ulimit -n 40").
    explicit RelayProcess(std::vector<std::string> options = {}, std::string shell = "") {
        std::vector<std::string> argv = {
            "/bin/sh",    "-c",       shell + "\nexec \"$0\" \"$@\" 2>&1",
            relay_path(), "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        qv::ChildOptions opt;
        opt.in = qv::Stream::null;
        auto child = qv::spawn(argv, opt);
        if (!child) {
            ADD_FAILURE() << "cannot start qv-relay: " << child.error().message();
            return;
        }
        pid_ = child->pid;
        out_ = std::move(child->out);
        reader_ = std::thread([this] { collect(); });
        auto first = wait_line(
            [](const std::string& l) { return l.find("listening on") != std::string::npos; }, 10s);
        if (!first) {
            ADD_FAILURE() << "qv-relay did not start";
            return;
        }
        // "listening on 127.0.0.1:PORT (…" or "[::]:PORT": a relay on [::] is reached at
        // 127.0.0.1 as well.
        size_t end = first->find(" (");
        size_t colon = first->rfind(':', end);
        auto port = qv::net::parse_address("0.0.0.0" + first->substr(colon, end - colon));
        if (colon == std::string::npos || end == std::string::npos || !port) {
            ADD_FAILURE() << "no address in: " << *first;
            return;
        }
        address_ = {0x7f000001, port->port};
    }
    ~RelayProcess() {
        if (pid_ > 0 && running_) qv::kill_and_reap(pid_);
        if (reader_.joinable()) reader_.join();
    }

    // 127.0.0.1 and the relay's port.
    qv::net::Address address() const { return address_; }
    uint16_t port() const { return address_.port; }
    pid_t pid() const { return pid_; }
    // Where the relay serves its metrics (started with "--metrics 127.0.0.1:0").
    qv::net::Address metrics_address() {
        auto l = wait_line_with("metrics on ", 5s);
        if (!l) return {};
        size_t at = l->find("metrics on ") + 11;
        return qv::net::parse_address(l->substr(at, l->find(' ', at) - at))
            .value_or(qv::net::Address{});
    }

    // SIGTERM, then the exit status (or -1 when it did not end within `limit`).
    int terminate(qv::Duration limit = 5s) { return signal_and_wait(SIGTERM, limit); }
    // The exit status once it ends within `limit`, or -1.
    int signal_and_wait(int sig, qv::Duration limit) {
        if (sig) ::kill(pid_, sig);
        auto st = qv::wait_until(pid_, qv::now() + limit);
        if (!st) return -1;
        running_ = false;
        return *st;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                         qv::Duration limit) {
        std::unique_lock lock(mu_);
        std::optional<std::string> found;
        cv_.wait_for(lock, limit, [&] {
            for (const auto& l : lines_) {
                if (match(l)) {
                    found = l;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }
    std::optional<std::string> wait_line_with(const std::string& text, qv::Duration limit = 5s) {
        return wait_line([&](const std::string& l) { return l.find(text) != std::string::npos; },
                         limit);
    }

  private:
    void collect() {
        qv::LineReader reader(out_.get());
        for (;;) {
            auto line = reader.read_line(4096, qv::now() + 3600s);
            std::lock_guard lock(mu_);
            if (!line) {
                ended_ = true;
                cv_.notify_all();
                return;
            }
            lines_.push_back(*line);
            cv_.notify_all();
        }
    }

    pid_t pid_ = -1;
    bool running_ = true;
    qv::Fd out_;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    qv::net::Address address_;
};

// The body of an HTTP GET of `path`, or "" when it failed; `status` gets the status line.
inline std::string http_get(const qv::net::Address& server, const std::string& path,
                            std::string* status = nullptr) {
    auto fd = qv::net::connect_tcp(server, 2000ms);
    if (!fd) return "";
    (void)qv::net::set_timeouts(fd->get(), 3000ms, 3000ms);
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n";
    if (!qv::net::write_all(fd->get(), req).ok()) return "";
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd->get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    size_t head = all.find("\r\n\r\n");
    if (status) *status = all.substr(0, all.find("\r\n"));
    return head == std::string::npos ? "" : all.substr(head + 4);
}

// The value of one sample in Prometheus text ("name{labels} value"), or -1 when absent.
inline double metric(const std::string& text, const std::string& sample) {
    size_t at = 0;
    while ((at = text.find(sample + " ", at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n') {
            return std::stod(text.substr(at + sample.size() + 1));
        }
        at += sample.size();
    }
    return -1;
}

// A blocking client socket, optionally bound to another loopback source address first.
// n bytes of a pseudo-random pattern that `seed` picks: what a test sends, compared byte for byte
// on the other side.
inline std::string pattern(size_t n, size_t seed) {
    std::string s(n, '\0');
    uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x);
    }
    return s;
}

inline qv::Fd connect_to(const qv::net::Address& relay, uint32_t source_ip = 0x7f000001) {
    qv::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd.valid());
    sockaddr_in src = qv::net::to_sockaddr({source_ip, 0});
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
    sockaddr_in dst = qv::net::to_sockaddr(relay);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0)
        << "to " << qv::net::format_address(relay) << ": " << std::strerror(errno);
    return fd;
}

// A blocking client socket to [::1]:port.
inline qv::Fd connect_ipv6(uint16_t port) {
    qv::Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd.valid());
    sockaddr_in6 dst{};
    dst.sin6_family = AF_INET6;
    dst.sin6_port = htons(port);
    dst.sin6_addr = in6addr_loopback;
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0)
        << "to [::1]:" << port << ": " << std::strerror(errno);
    return fd;
}

inline void send_text(int fd, std::string_view data) {
    ASSERT_TRUE(qv::net::write_all(fd, data).ok());
}

inline std::string hello_text(relay::Role role, relay::Room room) {
    auto h = relay::encode_hello({role, room});
    return {reinterpret_cast<const char*>(h.data()), h.size()};
}

// What a read within `limit` gives: the bytes, "" at end of stream, nothing when it timed out.
// A reset reads as end of stream too: either way the relay closed the connection.
inline std::optional<std::string> read_within(int fd, size_t max, qv::Duration limit) {
    pollfd p{fd, POLLIN, 0};
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    std::string buf(max, '\0');
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return std::string();
    buf.resize(static_cast<size_t>(n));
    return buf;
}

// Reads exactly n bytes within `limit`.
inline std::optional<std::string> read_exactly(int fd, size_t n, qv::Duration limit) {
    std::string out;
    qv::Instant end = qv::now() + limit;
    while (out.size() < n) {
        auto left = end - qv::now();
        if (left <= qv::Duration::zero()) return std::nullopt;
        auto got = read_within(fd, n - out.size(), left);
        if (!got || got->empty()) return std::nullopt;
        out += *got;
    }
    return out;
}

inline bool closed_within(int fd, qv::Duration limit) {
    auto got = read_within(fd, 1, limit);
    return got && got->empty();
}

// A PROXY v2 header naming `client` as the source of a TCP/IPv4 connection to `server`.
inline std::string proxy_header(uint32_t client, uint16_t client_port, uint32_t server = 0x7f000001,
                                uint16_t server_port = 39390) {
    std::string h = std::string("\r\n\r\n\0\r\nQUIT\n", 12);
    h += '\x21';                    // version 2, PROXY
    h += '\x11';                    // TCP over IPv4
    h += std::string("\0\x0c", 2);  // 12 bytes of addresses follow
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>(v >> shift);
    };
    put32(client);
    put32(server);
    h += static_cast<char>(client_port >> 8);
    h += static_cast<char>(client_port);
    h += static_cast<char>(server_port >> 8);
    h += static_cast<char>(server_port);
    return h;
}

// A PROXY v2 header naming the IPv6 `client` (16 bytes, most significant first) as the source
// of a TCP connection to [::1]:39390.
inline std::string proxy_header_ipv6(const std::string& client, uint16_t client_port) {
    std::string h = std::string("\r\n\r\n\0\r\nQUIT\n", 12);
    h += '\x21';                    // version 2, PROXY
    h += '\x21';                    // TCP over IPv6
    h += std::string("\0\x24", 2);  // 36 bytes of addresses follow
    h += client;
    h += std::string(15, '\0') + '\x01';  // ::1
    h += static_cast<char>(client_port >> 8);
    h += static_cast<char>(client_port);
    h += std::string("\x99\xde", 2);  // 39390
    return h;
}

// The LOCAL header a front end's own connections (health checks) begin with.
inline std::string local_proxy_header() {
    std::string h = proxy_header(0, 0).substr(0, 16);
    h[12] = '\x20';  // version 2, LOCAL
    h[13] = '\0';    // no family
    h[15] = '\0';    // no addresses
    return h;
}

// True when the connection is reset (not ended cleanly) within `limit`: how the relay tells a
// side that it cut the pair itself.
inline bool reset_within(int fd, qv::Duration limit) {
    pollfd p{fd, POLLIN, 0};
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, 0) < 0 && errno == ECONNRESET;
}

// A host registered in `room`; fails the test unless "R" came.
inline qv::Fd registered_host(const qv::net::Address& relay, relay::Room room,
                              uint32_t source_ip = 0x7f000001) {
    qv::Fd h = connect_to(relay, source_ip);
    send_text(h.get(), hello_text(relay::Role::host, room));
    EXPECT_EQ(read_within(h.get(), 1, 5s), "R");
    return h;
}

struct Pair {
    qv::Fd host, joiner;
};

// A paired host and joiner of `room`; both have read their "P".
inline Pair paired(const qv::net::Address& relay, relay::Room room) {
    Pair p;
    p.host = registered_host(relay, room);
    p.joiner = connect_to(relay);
    send_text(p.joiner.get(), hello_text(relay::Role::joiner, room));
    EXPECT_EQ(read_within(p.joiner.get(), 1, 5s), "P");
    EXPECT_EQ(read_within(p.host.get(), 1, 5s), "P");
    return p;
}

}  // namespace relay_test
