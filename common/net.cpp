/*
 * Converts IPv4 addresses between text, host-order numbers and sockaddr_in, and wraps socket calls
 * so that a failure comes back as a Result. Byte order changes only in to_sockaddr and
 * from_sockaddr. An outgoing connection starts non-blocking, is waited for with poll and is then
 * made blocking, so the time-outs set later govern its reads and writes. Functions that take an
 * int work on the caller's descriptor, and those that open a socket return it as an Fd.
 */
#include "common/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

namespace qv::net {

std::optional<uint32_t> parse_ipv4(std::string_view text) {
    uint32_t ip = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        // Counting up to four digits is enough to see that a part is too long: "1234" gives n = 4
        // and is refused, so value below stays at 999 or less.
        size_t n = 0;
        while (n < text.size() && n < 4 && text[n] >= '0' && text[n] <= '9') ++n;
        if (n == 0 || n > 3) return std::nullopt;
        if (n > 1 && text[0] == '0') return std::nullopt;
        unsigned value = 0;
        for (size_t i = 0; i < n; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 255) return std::nullopt;
        ip = (ip << 8) | value;
        text.remove_prefix(n);
    }
    // Anything after the fourth part, such as a fifth part or a blank, refuses the whole text.
    if (!text.empty()) return std::nullopt;
    return ip;
}

std::optional<Address> parse_address(std::string_view text) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto ip = parse_ipv4(text.substr(0, colon));
    if (!ip) return std::nullopt;
    std::string_view p = text.substr(colon + 1);
    // At most five digits keep port at 99999 or below, so the sum cannot overflow before the range
    // check. Leading zeros pass here: "00080" is port 80.
    if (p.empty() || p.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    return Address{*ip, static_cast<uint16_t>(port)};
}

std::string format_ipv4(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
           std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
}

std::string format_address(const Address& a) {
    return format_ipv4(a.ip) + ":" + std::to_string(a.port);
}

sockaddr_in to_sockaddr(const Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(a.ip);
    sa.sin_port = htons(a.port);
    return sa;
}

Address from_sockaddr(const sockaddr_in& sa) {
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

Result<Fd> listen_tcp(const Address& addr, Reuse reuse, int backlog) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return last_error();
    // This must come before bind, which is the call that consults the option; with it, a restarted
    // listener can bind while old connections linger in TIME_WAIT.
    if (reuse == Reuse::yes) {
        int one = 1;
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            return last_error();
    }
    sockaddr_in sa = to_sockaddr(addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return last_error();
    if (::listen(fd.get(), backlog) != 0) return last_error();
    return fd;
}

Result<Address> local_address(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_error();
    // For another address family the call still succeeds and cuts the address to len, so without
    // this test an IPv6 socket's bytes would be read as an IPv4 address.
    if (sa.sin_family != AF_INET) return errc::invalid_data;
    return from_sockaddr(sa);
}

Result<Address> peer_address(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return last_error();
    if (sa.sin_family != AF_INET) return errc::invalid_data;
    return from_sockaddr(sa);
}

// Starts the connect, polls until the socket is writable, then asks for the outcome. On a blocking
// descriptor the first call would itself wait, and `timeout` would not apply.
Result<void> connect_within(int fd, const sockaddr* sa, socklen_t len,
                            std::chrono::milliseconds timeout) {
    if (::connect(fd, sa, len) == 0) return {};
    if (errno != EINPROGRESS) return last_error();
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return last_error();
    if (r == 0) return errc::timed_out;
    int err = 0;
    socklen_t err_len = sizeof err;
    // A refused connection also makes the socket ready, so poll alone does not prove success. The
    // result of the background connect is kept in SO_ERROR, not in errno.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return last_error();
    if (err != 0) return std::error_code(err, std::system_category());
    return {};
}

Result<Fd> connect_tcp(const Address& addr, std::chrono::milliseconds timeout) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return last_error();
    sockaddr_in sa = to_sockaddr(addr);
    QV_TRY(connect_within(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa, timeout));
    // Left non-blocking, the socket would make read_some fail with EAGAIN whenever no data was
    // waiting, and read_exact would give up.
    QV_TRY(set_blocking(fd.get(), Blocking::yes));
    return fd;
}

// Splits milliseconds into whole seconds and microseconds: 1500 ms gives 1 s and 500000 µs, and 0
// ms gives 1 µs.
static timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    // A zero time-out would mean "wait forever" to the kernel.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    return tv;
}

// When the time runs out, a read fails with EAGAIN, which is(ec, errc::timed_out) recognises.
Result<void> set_read_timeout(int fd, std::chrono::milliseconds read) {
    timeval tv = to_timeval(read);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_error();
    return {};
}

// The two limits are set one after the other; if the second call fails, the new read time-out
// stays in force.
Result<void> set_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write) {
    QV_TRY(set_read_timeout(fd, read));
    timeval tv = to_timeval(write);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return last_error();
    return {};
}

Result<void> set_blocking(int fd, Blocking blocking) {
    // The current flags are read first so that only O_NONBLOCK changes and others, such as
    // O_APPEND, survive.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return last_error();
    flags = blocking == Blocking::no ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return last_error();
    return {};
}

Result<void> set_dead_link_limit(int fd, std::chrono::seconds limit) {
    // The kernel takes this option in milliseconds: a limit of 30 s is passed as 30000.
    const int ms = static_cast<int>(std::chrono::milliseconds(limit).count());
    if (::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) != 0) return last_error();
    return {};
}

// Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
// acknowledged.
Result<void> set_nodelay(int fd) {
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return last_error();
    return {};
}

// An empty buf also yields 0, so pass room for at least one byte to be able to recognise end of
// file.
Result<size_t> read_some(int fd, std::span<std::byte> buf) {
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

// Repeats read_some on the unfilled rest, since a stream may deliver fewer bytes than asked for.
// After a failure the bytes already read are gone from the stream. An empty buf succeeds without
// reading.
Result<void> read_exact(int fd, std::span<std::byte> buf) {
    size_t got = 0;
    while (got < buf.size()) {
        auto n = read_some(fd, buf.subspan(got));
        if (!n) return n.error();
        if (*n == 0) return errc::unexpected_eof;
        got += *n;
    }
    return {};
}

Result<void> write_all(int fd, std::span<const std::byte> data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // Pipes and files reject send with ENOTSOCK; write then replaces both n and errno for the
        // checks below.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Part of the data may already have been sent, and the caller is not told how much.
            return last_error();
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<void> write_all(int fd, std::string_view data) {
    return write_all(fd, bytes(data));
}

}  // namespace qv::net
