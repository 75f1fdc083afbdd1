// The relay's command line: where it listens and its limits. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/net.h"

namespace relay {

struct Config {
    qv::net::Address listen{0, 39390};             // 0.0.0.0:39390
    qv::Duration hello_timeout = qv::seconds(5);   // for the whole 21-byte hello
    qv::Duration room_timeout = qv::seconds(200);  // a host waits this long for its joiner
    qv::Duration idle_timeout = qv::seconds(60);   // a pair with no byte either way is closed
    size_t max_rooms = 20000;                      // rooms waiting at once
    size_t max_per_address = 128;                  // open connections from one source address
    size_t max_connections = 60000;                // open connections in all (the open-file
                                                   // limit may lower it)
};

struct Help {};  // --help was asked for

// The options after the program name. A bad option gives its error text.
std::variant<Config, Help, std::string> parse_options(const std::vector<std::string_view>& args);

// "5", "5s", "1.5s" and "250ms"; more than zero and at most a day.
std::optional<qv::Duration> parse_duration(std::string_view text);

extern const char* const kUsage;

}  // namespace relay
