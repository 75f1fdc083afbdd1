// The addresses the relay deals in: a client's IP address as one 128-bit number (an IPv6
// address; an IPv4 client is its IPv4-mapped address ::ffff:a.b.c.d, so both families share one
// set of limits and one table), the networks of --proxy-from, and the socket addresses it listens
// on ("a.b.c.d:port", "[v6]:port"). Parsing and formatting are pure; the listener helper makes a
// socket. Any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/result.h"
#include "common/u128.h"

namespace relay {

using Ip = qv::u128;

inline constexpr Ip kMappedPrefix = Ip{0xffff} << 32;
inline constexpr Ip mapped_ipv4(uint32_t v4) {
    return kMappedPrefix | v4;
}
inline constexpr bool is_ipv4(Ip ip) {
    return (ip >> 32) == 0xffff;
}
// The first `bits` bits of `ip` (0 to 128), the rest zero.
inline constexpr Ip prefix_of(Ip ip, int bits) {
    if (bits <= 0) return 0;
    if (bits >= 128) return ip;
    return ip & ~(~Ip{0} >> bits);
}

// Dotted decimal for an IPv4 client, the shortest IPv6 text otherwise.
std::string format_ip(Ip ip);
// "a.b.c.d" (strict dotted decimal) or an IPv6 address without brackets.
std::optional<Ip> parse_ip(std::string_view text);

// A network: the addresses whose first `bits` bits equal those of `ip`. An IPv4 network a.b.c.d/n
// is the mapped network ::ffff:a.b.c.d/(96 + n).
struct Cidr {
    Ip ip = 0;
    int bits = 128;
    bool contains(Ip a) const { return prefix_of(a, bits) == ip; }
    bool operator==(const Cidr&) const = default;
};

// "a.b.c.d/n" (n 0..32), "v6/n" (n 0..128), or a plain address (all its bits). Host bits must be
// zero.
std::optional<Cidr> parse_cidr(std::string_view text);

// An address and TCP port to listen on. `ipv6` false: an IPv4 address (in `ip`, mapped) bound as
// such; true: an IPv6 socket, which for the unspecified address [::] takes IPv4 clients as well.
struct SocketAddress {
    Ip ip = mapped_ipv4(0);
    uint16_t port = 0;
    bool ipv6 = false;
    bool operator==(const SocketAddress&) const = default;
};

// "a.b.c.d:port" or "[v6]:port", port 0..65535 in plain decimal.
std::optional<SocketAddress> parse_socket_address(std::string_view text);
std::string format_socket_address(const SocketAddress& a);

// A non-blocking TCP listener with SO_REUSEADDR, dual-stack when bound to [::].
qv::Result<qv::Fd> listen_on(const SocketAddress& a, int backlog);
// The address a socket is bound to.
qv::Result<SocketAddress> bound_address(int fd);
// The client address of an accepted connection's sockaddr (IPv4, or IPv6 with mapped IPv4).
std::optional<Ip> client_ip(const sockaddr_storage& sa);

}  // namespace relay
