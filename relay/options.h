// The relay's command line: where it listens and its limits. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "relay/address.h"

namespace relay {

struct Config {
    // [::]:39390, IPv6 and IPv4 clients alike (0.0.0.0:39390 where the system has no IPv6).
    SocketAddress listen{0, 39390, true};
    bool listen_given = false;                     // --listen named it: no falling back to IPv4
    qv::Duration hello_timeout = qv::seconds(5);   // for the whole 21-byte hello
    qv::Duration room_timeout = qv::seconds(200);  // a host waits this long for its joiner
    qv::Duration idle_timeout = qv::seconds(60);   // a pair with no byte either way is closed
    size_t max_rooms = 20000;                      // rooms waiting at once
    size_t max_per_address = 128;                  // open connections from one source address
    size_t max_connections = 60000;                // open connections in all (the open-file
                                                   // limit may lower it)
    size_t max_per_prefix = 1024;                  // open connections from one address prefix
    int prefix_length = 24;                        // ... of this many leading bits (IPv4)
    int prefix_length_v6 = 64;                     // ... and for IPv6 clients
    // Rooms waiting at once whose host comes from one address, and from one prefix: an honest
    // computer waits in one room at a time, so a few cover several behind one NAT, while
    // addresses that flood the table with rooms nobody joins leave it to everyone else.
    size_t max_rooms_per_address = 8;
    size_t max_rooms_per_prefix = 64;
    qv::Duration drain_timeout = qv::seconds(30);  // on SIGTERM, pairs may run this long
    // The longest a pair may last: a little over the longest session, 15 minutes extended three
    // times by 15 more (an hour), so that a session is never cut by the relay.
    qv::Duration max_session = qv::seconds(61 * 60);
    // Bytes a second one pair may pass, both ways together; 0: no cap.
    uint64_t max_pair_rate = 0;
    // Kernel buffer of each socket per direction and of each pipe; 0: the kernel's automatic
    // socket sizes and 1 MiB pipes, which bounds nothing.
    size_t buffer = 512 * 1024;
    std::optional<SocketAddress> metrics;  // where Prometheus text is served, if anywhere
    std::vector<Cidr> proxy_from;          // front ends that send a PROXY v2 header first
};

struct Help {};     // --help was asked for
struct Version {};  // --version

// The options after the program name. A bad option gives its error text.
std::variant<Config, Help, Version, std::string> parse_options(
    const std::vector<std::string_view>& args);

// "5", "5s", "1.5s" and "250ms"; more than zero and at most a day.
std::optional<qv::Duration> parse_duration(std::string_view text);

extern const char* const kUsage;

}  // namespace relay
