#include "relay/address.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/net.h"

namespace relay {
namespace {

Ip from_in6(const in6_addr& a) {
    Ip ip = 0;
    for (uint8_t b : a.s6_addr) ip = ip << 8 | b;
    return ip;
}

in6_addr to_in6(Ip ip) {
    in6_addr a{};
    for (int i = 15; i >= 0; --i) {
        a.s6_addr[i] = static_cast<uint8_t>(ip);
        ip >>= 8;
    }
    return a;
}

std::optional<uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port > 65535 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::optional<Ip> parse_ipv6(std::string_view text) {
    // inet_pton takes dotted forms inside IPv6 text too ("::ffff:10.0.0.1"); nothing else.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find(':') == text.npos) {
        return std::nullopt;
    }
    std::string z(text);
    in6_addr a{};
    if (::inet_pton(AF_INET6, z.c_str(), &a) != 1) return std::nullopt;
    return from_in6(a);
}

}  // namespace

std::string format_ip(Ip ip) {
    if (is_ipv4(ip)) return qv::net::format_ipv4(static_cast<uint32_t>(ip));
    in6_addr a = to_in6(ip);
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, &a, text, sizeof text)) return "?";
    return text;
}

std::optional<Ip> parse_ip(std::string_view text) {
    if (auto v4 = qv::net::parse_ipv4(text)) return mapped_ipv4(*v4);
    return parse_ipv6(text);
}

std::optional<Cidr> parse_cidr(std::string_view text) {
    size_t slash = text.find('/');
    std::string_view addr = text.substr(0, slash);
    Cidr c;
    bool v4 = false;
    if (auto a = qv::net::parse_ipv4(addr)) {
        c.ip = mapped_ipv4(*a);
        v4 = true;
    } else if (auto b = parse_ipv6(addr)) {
        c.ip = *b;
    } else {
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        std::string_view bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits[0] == '0')) {
            return std::nullopt;
        }
        int n = 0;
        for (char ch : bits) {
            if (ch < '0' || ch > '9') return std::nullopt;
            n = n * 10 + (ch - '0');
        }
        if (n > (v4 ? 32 : 128)) return std::nullopt;
        c.bits = v4 ? 96 + n : n;
    }
    if (prefix_of(c.ip, c.bits) != c.ip) return std::nullopt;
    return c;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    if (text.starts_with('[')) {
        size_t close = text.find(']');
        if (close == text.npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        auto ip = parse_ipv6(text.substr(1, close - 1));
        auto port = parse_port(text.substr(close + 2));
        if (!ip || !port) return std::nullopt;
        return SocketAddress{*ip, *port, true};
    }
    auto v4 = qv::net::parse_address(text);
    if (!v4) return std::nullopt;
    return SocketAddress{mapped_ipv4(v4->ip), v4->port, false};
}

std::string format_socket_address(const SocketAddress& a) {
    if (!a.ipv6) return format_ip(a.ip) + ":" + std::to_string(a.port);
    in6_addr in6 = to_in6(a.ip);
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, &in6, text, sizeof text)) return "?";
    return std::string("[") + text + "]:" + std::to_string(a.port);
}

qv::Result<qv::Fd> listen_on(const SocketAddress& a, int backlog) {
    qv::Fd fd(::socket(a.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return qv::last_error();
    int one = 1, zero = 0;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        return qv::last_error();
    }
    sockaddr_storage ss{};
    socklen_t len;
    if (a.ipv6) {
        // Dual-stack whatever the system's default (net.ipv6.bindv6only).
        if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) {
            return qv::last_error();
        }
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(a.port);
        s6->sin6_addr = to_in6(a.ip);
        len = sizeof *s6;
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(a.port);
        s4->sin_addr.s_addr = htonl(static_cast<uint32_t>(a.ip));
        len = sizeof *s4;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return qv::last_error();
    if (::listen(fd.get(), backlog) != 0) return qv::last_error();
    return fd;
}

qv::Result<SocketAddress> bound_address(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return qv::last_error();
    auto ip = client_ip(ss);
    if (!ip) return qv::errc::invalid_data;
    uint16_t port = ss.ss_family == AF_INET6
                        ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                        : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return SocketAddress{*ip, port, ss.ss_family == AF_INET6};
}

std::optional<Ip> client_ip(const sockaddr_storage& sa) {
    if (sa.ss_family == AF_INET) {
        return mapped_ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr.s_addr));
    }
    if (sa.ss_family == AF_INET6)
        return from_in6(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr);
    return std::nullopt;
}

}  // namespace relay
