/*
 * Turns host-and-port text into a checked Endpoint and back, and opens TCP sockets to or for such
 * endpoints. parse_endpoint() takes bracketed text as IPv6 only; other hosts are tried as IPv4
 * first and as a name second. Addresses are written anew from their binary form and names put in
 * lower case, so different spellings of one host give the same text. The kind set there decides
 * later how format_endpoint() writes the host and whether connect_endpoint() may ask the resolver.
 */
#include "common/endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "common/net.h"

namespace qv::net {
namespace {

constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Checks the name label by label between dots. Empty labels are refused, which rules out "a..b" as
// well as a trailing dot.
bool host_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxName) return false;
    bool all_digits = true;
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        std::string_view label =
            name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > kMaxLabel) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!name_char(c)) return false;
            if (c < '0' || c > '9') all_digits = false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // All-digit dotted text is an IPv4 address or a malformed one, never a name; nor is text the
    // resolver reads as a numeric address ("0x0", "0xffffffff", "0x7f.1"), which would slip the
    // unspecified, broadcast and multicast addresses past the checks above.
    in_addr numeric{};
    return !all_digits && ::inet_aton(std::string(name).c_str(), &numeric) == 0;
}

std::optional<uint16_t> parse_port(std::string_view text) {
    // Five digits at most keep the sum within 32 bits (99999 at worst). A leading zero is refused,
    // so each port has one spelling.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port < 1024 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

// Takes the address with its first octet in the top byte. First octets 224 to 239 are multicast.
bool usable_ipv4(uint32_t ip) {
    uint32_t first = ip >> 24;
    return ip != 0 && ip != 0xFFFFFFFFu && !(first >= 224 && first <= 239);
}

bool usable_ipv6(const in6_addr& a) {
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_MULTICAST(&a)) return false;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        uint32_t ip = (uint32_t{a.s6_addr[12]} << 24) | (uint32_t{a.s6_addr[13]} << 16) |
                      (uint32_t{a.s6_addr[14]} << 8) | a.s6_addr[15];
        return usable_ipv4(ip);
    }
    return true;
}

}  // namespace

std::optional<Endpoint> parse_endpoint(std::string_view text) {
    Endpoint e;
    std::string_view host, port;
    if (text.starts_with('[')) {
        size_t close = text.find(']');
        // In "[::1]:8080" the bracket closes at index 4, which gives the host "::1" and the port
        // "8080". Text that ends at the bracket is refused before the index after it is read.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return std::nullopt;
        in6_addr a{};
        if (::inet_pton(AF_INET6, std::string(host).c_str(), &a) != 1 || !usable_ipv6(a))
            return std::nullopt;
        // "2001:DB8:0:0::1" becomes "2001:db8::1" here.
        char canonical[INET6_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET6, &a, canonical, sizeof canonical)) return std::nullopt;
        e.kind = Endpoint::Kind::ipv6;
        e.host = canonical;
    } else {
        // The last colon splits the text, so an IPv6 address without brackets leaves colons in the
        // host, and host_name() refuses those.
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (auto ip = parse_ipv4(host)) {
            if (!usable_ipv4(*ip)) return std::nullopt;
            e.kind = Endpoint::Kind::ipv4;
            e.host = format_ipv4(*ip);
        } else if (host_name(host)) {
            e.kind = Endpoint::Kind::name;
            e.host.reserve(host.size());
            for (char c : host) e.host += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        } else {
            return std::nullopt;
        }
    }
    auto p = parse_port(port);
    if (!p) return std::nullopt;
    e.port = *p;
    return e;
}

std::string format_endpoint(const Endpoint& e) {
    std::string port = std::to_string(e.port);
    // Without the brackets the port could not be told from the address's last group, and
    // parse_endpoint() would not read the text back.
    if (e.kind == Endpoint::Kind::ipv6) return "[" + e.host + "]:" + port;
    return e.host + ":" + port;
}

std::optional<Listener> listen_outgoing_ipv6() {
    Fd udp(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!udp.valid()) return std::nullopt;
    sockaddr_in6 discard{};
    discard.sin6_family = AF_INET6;
    discard.sin6_port = htons(9);
    ::inet_pton(AF_INET6, "2001:db8::1", &discard.sin6_addr);  // documentation prefix
    // Connecting a UDP socket sends nothing; it makes the kernel pick a route and with it the
    // source address, which getsockname then reads. Without an IPv6 route this fails and there is
    // no listener.
    if (::connect(udp.get(), reinterpret_cast<sockaddr*>(&discard), sizeof discard) != 0)
        return std::nullopt;
    sockaddr_in6 local{};
    socklen_t len = sizeof local;
    if (::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return std::nullopt;
    udp.reset();
    // Another machine cannot reach a loopback address, and a link-local one means nothing without
    // its interface, which an Endpoint has no field for.
    if (!usable_ipv6(local.sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&local.sin6_addr) ||
        IN6_IS_ADDR_LOOPBACK(&local.sin6_addr))
        return std::nullopt;
    Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    // Port 0 lets the kernel choose a free one; the second getsockname learns which.
    local.sin6_port = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0)
        return std::nullopt;
    len = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text)) return std::nullopt;
    Endpoint e{Endpoint::Kind::ipv6, text, ntohs(local.sin6_port)};
    // parse_port() refuses ports below 1024, so such an endpoint could not be parsed again by its
    // receiver.
    if (e.port < 1024) return std::nullopt;
    return Listener{std::move(e), std::move(fd)};
}

Result<Fd> connect_endpoint(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = endpoint.kind == Endpoint::Kind::ipv4   ? AF_INET
                      : endpoint.kind == Endpoint::Kind::ipv6 ? AF_INET6
                                                              : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // An address is never looked up as a name. For names, families this machine has no address for
    // are left out.
    hints.ai_flags = endpoint.kind == Endpoint::Kind::name ? AI_ADDRCONFIG : AI_NUMERICHOST;
    addrinfo* found = nullptr;
    std::string port = std::to_string(endpoint.port);
    if (::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return std::error_code(EHOSTUNREACH, std::system_category());
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    std::error_code last = std::error_code(EHOSTUNREACH, std::system_category());
    // Addresses are tried in the resolver's order and the first connection wins. Each attempt gets
    // the whole timeout, so a name with three addresses and a limit of 5 s may take about 15 s,
    // the lookup not counted. If all fail, the last error is reported.
    for (addrinfo* a = found; a; a = a->ai_next) {
        Fd fd(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.valid()) {
            last = last_error();
            continue;
        }
        auto connected = connect_within(fd.get(), a->ai_addr, a->ai_addrlen, timeout);
        if (!connected) {
            last = connected.error();
            continue;
        }
        // The socket was non-blocking only so that the connect could be timed; the caller gets a
        // blocking one.
        QV_TRY(set_blocking(fd.get(), Blocking::yes));
        return fd;
    }
    return last;
}

}  // namespace qv::net
