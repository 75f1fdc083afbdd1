// Small POSIX socket helpers shared by the programs: IPv4 addresses, listeners, connects with a
// time-out, socket time-outs, whole reads and writes. Stateless; safe from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/result.h"

namespace qv::net {

struct Address {
    uint32_t ip = 0;  // host byte order
    uint16_t port = 0;
    bool operator==(const Address&) const = default;
};

// "a.b.c.d" in strict dotted-decimal form (no leading zeros beyond a single 0, each part 0..255).
std::optional<uint32_t> parse_ipv4(std::string_view text);
// "a.b.c.d:port", port 0..65535 in plain decimal.
std::optional<Address> parse_address(std::string_view text);
std::string format_ipv4(uint32_t ip);
std::string format_address(const Address& a);

sockaddr_in to_sockaddr(const Address& a);
Address from_sockaddr(const sockaddr_in& sa);

enum class Reuse { no, yes };
enum class Blocking { yes, no };

// A TCP listener bound to `addr` (port 0 picks a free one).
Result<Fd> listen_tcp(const Address& addr, Reuse reuse, int backlog = SOMAXCONN);
Result<Address> local_address(int fd);
Result<Address> peer_address(int fd);

// Connects the non-blocking socket `fd` to `sa` within `timeout`.
Result<void> connect_within(int fd, const sockaddr* sa, socklen_t len,
                            std::chrono::milliseconds timeout);
// Connects within `timeout`; the socket returned is blocking.
Result<Fd> connect_tcp(const Address& addr, std::chrono::milliseconds timeout);

Result<void> set_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write);
Result<void> set_read_timeout(int fd, std::chrono::milliseconds read);
// O_NONBLOCK cleared (Blocking::yes) or set (Blocking::no).
Result<void> set_blocking(int fd, Blocking blocking);
Result<void> set_nodelay(int fd);
// A stream whose link went away fails within `limit` of sending: data left unacknowledged that
// long ends it (TCP_USER_TIMEOUT). An idle stream is watched by its owner's own keep-alives.
Result<void> set_dead_link_limit(int fd, std::chrono::seconds limit);

// One read(2); 0 means end of file. EINTR is retried.
Result<size_t> read_some(int fd, std::span<std::byte> buf);
// Reads exactly buf.size() bytes; an early end of file is unexpected_eof.
Result<void> read_exact(int fd, std::span<std::byte> buf);
// Writes everything (MSG_NOSIGNAL on sockets, plain write otherwise).
Result<void> write_all(int fd, std::span<const std::byte> data);
Result<void> write_all(int fd, std::string_view data);

inline std::span<const std::byte> bytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}
inline std::string_view text(std::span<const std::byte> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace qv::net
