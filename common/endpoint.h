// Endpoints that protocol-2 invites and the relay setting may name: an IPv4 address, an IPv6
// address in brackets or a host name, each with a TCP port ("relay.example.org:39390",
// "[2001:db8::7]:39390", "10.0.0.3:39390"), and a connect that resolves the name and tries each
// address in turn. Parsing and formatting are pure; connect blocks its calling thread for the
// name look-up and at most the time-out per address. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/result.h"

namespace qv::net {

struct Endpoint {
    enum class Kind { ipv4, ipv6, name };
    Kind kind = Kind::ipv4;
    std::string host;  // as written, without brackets; names in lower case
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// "a.b.c.d:port", "[v6]:port" or "name:port" with a port of 1024 or higher. Refused: the
// unspecified, broadcast and multicast addresses, names that are not DNS host names (letters,
// digits and inner hyphens, labels of 1 to 63, 253 in all) or that the resolver reads as a
// numeric address ("0x7f.1"), anything with white space.
std::optional<Endpoint> parse_endpoint(std::string_view text);
// The text parse_endpoint reads back.
std::string format_endpoint(const Endpoint& endpoint);

// Resolves the endpoint and connects to the first of its addresses that answers within
// `timeout` each; the socket returned is blocking. A name that does not resolve is
// host-unreachable.
Result<Fd> connect_endpoint(const Endpoint& endpoint, std::chrono::milliseconds timeout);

// A TCP listener on this computer's IPv6 address of its outgoing route (connecting a UDP socket
// sends nothing), port chosen by the system, and the endpoint it is reached at. Nothing when the
// computer has no IPv6 route or only a link-local address, which a direct invite cannot name.
struct Listener {
    Endpoint endpoint;
    Fd fd;
};
std::optional<Listener> listen_outgoing_ipv6();

}  // namespace qv::net
