// Endpoints: the texts accepted and their canonical form, the texts refused, and connects to
// loopback listeners by IPv4, IPv6 and name.
#include "common/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/net.h"

namespace qv::net {
namespace {

using namespace std::chrono_literals;
using Kind = Endpoint::Kind;

TEST(Endpoint, AcceptsAndFormatsCanonically) {
    const std::string label63(63, 'a');
    // 253 characters: three labels of 63 and one of 61.
    const std::string name253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        std::string text;
        Kind kind;
        std::string canonical;
    } cases[] = {
        {"10.0.0.3:39390", Kind::ipv4, "10.0.0.3:39390"},
        {"127.0.0.1:1024", Kind::ipv4, "127.0.0.1:1024"},
        {"192.168.1.20:65535", Kind::ipv4, "192.168.1.20:65535"},
        {"223.255.255.255:4000", Kind::ipv4, "223.255.255.255:4000"},  // just below multicast
        {"240.0.0.1:4000", Kind::ipv4, "240.0.0.1:4000"},              // just above it
        {"[2001:db8::7]:39390", Kind::ipv6, "[2001:db8::7]:39390"},
        {"[2001:DB8::7]:39390", Kind::ipv6, "[2001:db8::7]:39390"},
        {"[2001:0db8:0000:0000:0000:0000:0000:0007]:4000", Kind::ipv6, "[2001:db8::7]:4000"},
        {"[FE80:0:0:0:0:0:0:1]:4000", Kind::ipv6, "[fe80::1]:4000"},
        {"[::1]:2000", Kind::ipv6, "[::1]:2000"},
        {"[::ffff:10.1.2.3]:2000", Kind::ipv6, "[::ffff:10.1.2.3]:2000"},
        {"relay.example.org:39390", Kind::name, "relay.example.org:39390"},
        {"my-relay.example-net.org:4000", Kind::name, "my-relay.example-net.org:4000"},
        {"a--b.c:4000", Kind::name, "a--b.c:4000"},
        {"Relay.EXAMPLE.Org:4000", Kind::name, "relay.example.org:4000"},
        {"localhost:2000", Kind::name, "localhost:2000"},
        {"x:2000", Kind::name, "x:2000"},
        {"1.2.3.a:2000", Kind::name, "1.2.3.a:2000"},  // not all digits: a name
        {"3com.example:2000", Kind::name, "3com.example:2000"},
        {label63 + ".org:2000", Kind::name, label63 + ".org:2000"},
        {name253 + ":2000", Kind::name, name253 + ":2000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = parse_endpoint(c.text);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(format_endpoint(*e), c.canonical);
        EXPECT_EQ(parse_endpoint(c.canonical), e);  // the canonical form reads back the same
    }
}

TEST(Endpoint, RefusesMalformedOrUnusable) {
    const std::string label63(63, 'a');
    const std::string name254 =
        label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');
    const std::string cases[] = {
        "",
        ":2000",
        // ports
        "127.0.0.1:1023",
        "127.0.0.1:80",
        "127.0.0.1:0",
        "127.0.0.1:65536",
        "127.0.0.1:99999",
        "127.0.0.1:123456",
        "127.0.0.1:01024",
        "127.0.0.1:+2000",
        "127.0.0.1:-2000",
        "127.0.0.1:0x800",
        "127.0.0.1:",
        "127.0.0.1",
        "relay.example.org",
        "relay.example.org:",
        "relay.example.org:2000:3000",
        "[::1]",
        "[::1]:",
        "[::1]2000",
        // addresses nobody can be reached at
        "0.0.0.0:2000",
        "255.255.255.255:2000",
        "224.0.0.1:2000",
        "239.255.255.255:2000",
        "[::]:2000",
        "[0:0:0:0:0:0:0:0]:2000",
        "[ff02::1]:2000",
        "[::ffff:0.0.0.0]:2000",
        "[::ffff:224.0.0.1]:2000",
        // IPv6 forms
        "::1:2000",
        "[::1:2000",
        "[]:2000",
        "[1.2.3.4]:2000",
        "[fe80::1%eth0]:2000",
        "[2001:db8::7::1]:2000",
        "[relay.example.org]:2000",
        // names
        "relay_1.example.org:2000",
        "-relay.example.org:2000",
        "relay-.example.org:2000",
        "relay.-example.org:2000",
        "relay..example.org:2000",
        ".example.org:2000",
        "example.org.:2000",
        label63 + "a.org:2000",  // a label of 64
        name254 + ":2000",
        "r\xC3\xA9lay.example.org:2000",
        "relay*.example.org:2000",
        // all-digit dotted text that is not an IPv4 address
        "1.2.3:2000",
        "1.2.3.4.5:2000",
        "123:2000",
        "01.2.3.4:2000",
        "256.1.1.1:2000",
        "1..2.3:2000",
        // numeric forms the resolver reads as addresses: they are not names
        "0x0:2000",
        "0xffffffff:2000",
        "0xe0.0.0.1:2000",
        "0x7f.0.0.1:2000",
        // white space
        " relay.example.org:2000",
        "relay.example.org:2000 ",
        "relay .example.org:2000",
        "10.0.0.1: 2000",
        "10.0.0.1 :2000",
        "10.0.0.1:2000\n",
        "\t10.0.0.1:2000",
        "[ ::1]:2000",
        "[::1] :2000",
    };
    for (const auto& text : cases) {
        EXPECT_EQ(parse_endpoint(text), std::nullopt) << '"' << text << '"';
    }
}

// A listener on the loopback address of `family`, on a port the system picks.
struct Listener {
    Fd fd;
    uint16_t port = 0;
};

std::optional<Listener> listen_loopback(int family) {
    Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
        int only = 1;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return std::nullopt;
    if (::listen(fd.get(), 4) != 0) return std::nullopt;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    uint16_t port = family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&ss)->sin_port;
    return Listener{std::move(fd), ntohs(port)};
}

// Connects to `host` at the listener's port and checks that the listener has that very
// connection: a byte written on one end is read on the other.
void connect_and_talk(const std::string& host, Listener& listener) {
    auto endpoint = parse_endpoint(host + ":" + std::to_string(listener.port));
    ASSERT_TRUE(endpoint.has_value()) << host;
    auto client = connect_endpoint(*endpoint, 2s);
    ASSERT_TRUE(client.ok()) << host << ": " << client.error().message();
    EXPECT_EQ(::fcntl(client->get(), F_GETFL) & O_NONBLOCK, 0) << "the socket is blocking";
    Fd server(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(server.valid());
    ASSERT_TRUE(write_all(client->get(), std::string_view("q")).ok());
    std::byte got[1];
    ASSERT_TRUE(read_exact(server.get(), got).ok());
    EXPECT_EQ(got[0], std::byte{'q'});
}

TEST(EndpointConnect, ReachesAnIPv4Listener) {
    auto listener = listen_loopback(AF_INET);
    ASSERT_TRUE(listener.has_value());
    connect_and_talk("127.0.0.1", *listener);
}

TEST(EndpointConnect, ReachesAnIPv6Listener) {
    auto listener = listen_loopback(AF_INET6);
    if (!listener) GTEST_SKIP() << "no ::1 on this machine";
    connect_and_talk("[::1]", *listener);
}

TEST(EndpointConnect, ReachesAListenerByName) {
    // "localhost" may resolve to ::1 first; that address refuses and the next is tried.
    auto listener = listen_loopback(AF_INET);
    ASSERT_TRUE(listener.has_value());
    connect_and_talk("localhost", *listener);
}

TEST(EndpointConnect, ARefusedConnectionIsAnError) {
    uint16_t port;
    {
        auto listener = listen_loopback(AF_INET);
        ASSERT_TRUE(listener.has_value());
        port = listener->port;
    }  // closed: nothing listens there now
    auto r = connect_endpoint({Kind::ipv4, "127.0.0.1", port}, 2s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::errc::connection_refused) << r.error().message();
}

}  // namespace
}  // namespace qv::net
