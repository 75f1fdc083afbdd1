/*
 * Turns the command line into a Config, a request for help or the version, or an error text.
 * parse_options goes through the arguments from left to right and gives each value to a small
 * parser that returns nothing for text it refuses; the first problem ends the run. The number
 * parsers limit the digits before adding them up, so the sums cannot overflow. A repeated option
 * overwrites its earlier value, except --proxy-from, which collects.
 */
#include "relay/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

namespace relay {
namespace {

// Bytes with an optional "k" or "m" (powers of 1024): 0, or 4096 up to 64 MiB. "512k" gives 512 *
// 1024 = 524288, while "65m" is refused.
std::optional<size_t> parse_size(std::string_view text) {
    size_t unit = 1;
    if (text.ends_with("k")) {
        unit = 1024;
    } else if (text.ends_with("m")) {
        unit = 1024 * 1024;
    }
    if (unit > 1) text.remove_suffix(1);
    size_t value = 0;
    // Checked after the suffix is gone, so "k" alone is refused. Six digits mean that plain bytes
    // end at 999999 and larger sizes need a suffix.
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    value *= unit;
    if (value != 0 && (value < 4096 || value > (size_t{64} << 20))) return std::nullopt;
    return value;
}

// Bytes a second: a number with "k", "m" or "g" (powers of 1024), from 1m to 1024g. A pair
// moves a few pipe loads at a time and then waits out what it overdrew, so a lower cap would
// make pauses of many seconds.
std::optional<uint64_t> parse_rate(std::string_view text) {
    uint64_t unit = 1;
    if (text.ends_with("k")) unit = uint64_t{1} << 10;
    if (text.ends_with("m")) unit = uint64_t{1} << 20;
    if (text.ends_with("g")) unit = uint64_t{1} << 30;
    if (unit > 1) text.remove_suffix(1);
    // Thirteen digits are enough to write the upper limit, 1099511627776, in plain bytes.
    if (text.empty() || text.size() > 13) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Dividing the limit instead of multiplying the value avoids overflow: for "g" it is 2^40 /
    // 2^30 = 1024, so "1024g" passes and "1025g" does not.
    if (value > (uint64_t{1} << 40) / unit) return std::nullopt;
    value *= unit;
    // Compared in bytes, after the unit: "1023k" is 1047552 and too low, "1024k" is just enough.
    // Zero is refused too, so no cap means leaving the option out.
    if (value < (uint64_t{1} << 20)) return std::nullopt;
    return value;
}

// A whole number from 1 to 999999999, without suffix. Leading zeros count towards the nine digits,
// and zero is refused, so it cannot serve as "unlimited".
std::optional<size_t> parse_count(std::string_view text) {
    size_t value = 0;
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

}  // namespace

// The defaults and ranges in this text are written by hand: change them together with Config's
// initial values and the checks in the parsers. A new option needs an entry here, in kKnown and in
// the branches of parse_options.
const char* const kUsage =
    "usage: qv-relay [--listen ADDR:PORT] [--hello-timeout T] [--room-timeout T]\n"
    "                [--idle-timeout T] [--max-session T] [--max-pair-rate RATE]\n"
    "                [--max-rooms N]\n"
    "                [--max-rooms-per-address N] [--max-rooms-per-prefix N]\n"
    "                [--max-per-address N] [--max-per-prefix N] [--max-connections N]\n"
    "                [--prefix-length BITS] [--prefix-length-v6 BITS] [--drain-timeout T]\n"
    "                [--buffer SIZE] [--metrics ADDR:PORT] [--proxy-from CIDR]...\n"
    "       qv-relay --version | --help\n"
    "  --listen ADDR:PORT          address (a.b.c.d or [v6]) and TCP port to accept on;\n"
    "                              [::] takes IPv4 clients too ([::]:39390)\n"
    "  --hello-timeout T           time a client has to send its hello (5s)\n"
    "  --room-timeout T            time a host waits for its joiner (200s)\n"
    "  --idle-timeout T            a pair with no byte either way for T is closed (60s)\n"
    "  --max-session T             the longest a pair may last (3660s)\n"
    "  --max-pair-rate RATE        bytes a second one pair may pass, both ways together,\n"
    "                              \"k\", \"m\" or \"g\", at least 1m (no cap)\n"
    "  --max-rooms N               rooms waiting at once (20000)\n"
    "  --max-rooms-per-address N   rooms waiting at once from one address (8)\n"
    "  --max-rooms-per-prefix N    rooms waiting at once from one address prefix (64)\n"
    "  --max-per-address N         open connections from one source address (128)\n"
    "  --max-per-prefix N          open connections from one address prefix (1024)\n"
    "  --max-connections N         open connections in all, lowered to fit the open-file\n"
    "                              limit (60000)\n"
    "  --prefix-length BITS        leading bits that make an IPv4 prefix, 8 to 32 (24)\n"
    "  --prefix-length-v6 BITS     the same for IPv6 clients, 16 to 128 (64)\n"
    "  --drain-timeout T           on SIGTERM, established pairs may run this long (30s)\n"
    "  --buffer SIZE               kernel buffer of each paired socket and pipe per\n"
    "                              direction, in bytes, \"k\" or \"m\" (512k); 0 leaves\n"
    "                              sockets to the kernel\n"
    "  --metrics ADDR:PORT         serve Prometheus text over HTTP there (off)\n"
    "  --proxy-from CIDR           front ends (\"a.b.c.d/n\", \"v6/n\") whose connections\n"
    "                              begin with a PROXY v2 header; may be given several times\n"
    "  T is seconds (\"5\", \"5s\", \"1.5s\") or milliseconds (\"250ms\").\n";

// Works in integers, without floating-point rounding. "1.5s" has the whole part 1 and the fraction
// 5, giving 1500 thousandths and so 1500000 microseconds; "250ms" gives 250000 thousandths of a
// millisecond, which are microseconds already. A bare number is seconds.
std::optional<qv::Duration> parse_duration(std::string_view text) {
    bool ms = false;
    // "ms" must be tried before "s": "250ms" ends with both, and removing only the "s" would leave
    // "250m", which is refused.
    if (text.ends_with("ms")) {
        ms = true;
        text.remove_suffix(2);
    } else if (text.ends_with("s")) {
        text.remove_suffix(1);
    }
    // Whole part and up to three decimals, kept in milliseconds (or microseconds for "ms").
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    // Six whole digits and three decimals make at most nine digits, so the later multiplication by
    // 1000 fits easily in 64 bits. ".5" is refused for its empty whole part.
    if (whole.empty() || whole.size() > 6 || frac.size() > 3) return std::nullopt;
    // Refuses "5.", where a point is followed by nothing.
    if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Always adds three digits, filling up with zeros, so that "1.5" and "1.500" give the same
    // value.
    for (size_t i = 0; i < 3; ++i) {
        char c = i < frac.size() ? frac[i] : '0';
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // value is in thousandths of the unit.
    std::chrono::microseconds us(ms ? value : value * 1000);
    // From 1 ms to 24 hours, both included. "0" and "0.5ms" are refused, so no time-out can be
    // switched off with a zero.
    if (us.count() < 1000 || us > std::chrono::hours(24)) return std::nullopt;
    return std::chrono::duration_cast<qv::Duration>(us);
}

// Expects the arguments without the program name. Options that are not given keep Config's initial
// values.
std::variant<Config, Help, Version, std::string> parse_options(
    const std::vector<std::string_view>& args) {
    Config config;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::string_view value;
        // Takes effect when it is reached: "--help --bogus" gives the help, "--bogus --help" the
        // error about the unknown option.
        if (name == "--help" || name == "-h") return Help{};
        if (name == "--version") return Version{};
        // Kept apart from the value because "--max-rooms=" has an inline value that is empty: it
        // must be reported as bad instead of taking the next argument.
        bool inline_value = false;
        // Splits at the first "=", so the value itself may contain more of them.
        if (size_t eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        // Looked up before a value is taken, so an unknown option at the end is reported as
        // unknown, not as lacking a value. A name listed here without a branch of its own below
        // would end up in the last one and set max_connections.
        static constexpr std::string_view kKnown[] = {"--listen",
                                                      "--max-pair-rate",
                                                      "--max-session",
                                                      "--prefix-length-v6",
                                                      "--hello-timeout",
                                                      "--room-timeout",
                                                      "--idle-timeout",
                                                      "--max-rooms",
                                                      "--max-per-address",
                                                      "--max-connections",
                                                      "--max-per-prefix",
                                                      "--prefix-length",
                                                      "--drain-timeout",
                                                      "--buffer",
                                                      "--metrics",
                                                      "--proxy-from",
                                                      "--max-rooms-per-address",
                                                      "--max-rooms-per-prefix"};
        if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
            return "unknown option " + std::string(name);
        }
        if (!inline_value) {
            if (i + 1 >= args.size()) return "option " + std::string(name) + " needs a value";
            // The next argument is taken whatever it looks like, even when it begins with "--".
            value = args[++i];
        }
        // Captures by reference, so the message shows the name without its "=value" part and the
        // value as finally taken.
        auto bad = [&] { return "bad value for " + std::string(name) + ": " + std::string(value); };
        if (name == "--listen") {
            auto a = parse_socket_address(value);
            if (!a) return bad();
            config.listen = *a;
            // Records that the address was asked for, which the address alone cannot tell when it
            // equals the default.
            config.listen_given = true;
        } else if (name == "--metrics") {
            auto a = parse_socket_address(value);
            if (!a) return bad();
            config.metrics = *a;
        } else if (name == "--proxy-from") {
            auto c = parse_cidr(value);
            if (!c) return bad();
            config.proxy_from.push_back(*c);
        } else if (name == "--max-pair-rate") {
            auto r = parse_rate(value);
            if (!r) return bad();
            config.max_pair_rate = *r;
        } else if (name == "--buffer") {
            auto n = parse_size(value);
            if (!n) return bad();
            config.buffer = *n;
        } else if (name == "--prefix-length") {
            auto n = parse_count(value);
            // The range is checked before the cast, so the value fits an int.
            if (!n || *n < 8 || *n > 32) return bad();
            config.prefix_length = static_cast<int>(*n);
        } else if (name == "--prefix-length-v6") {
            auto n = parse_count(value);
            if (!n || *n < 16 || *n > 128) return bad();
            config.prefix_length_v6 = static_cast<int>(*n);
        } else if (name == "--hello-timeout" || name == "--room-timeout" ||
                   name == "--idle-timeout" || name == "--drain-timeout" ||
                   name == "--max-session") {
            // The conditional below yields the chosen field itself, which can be assigned only
            // while all these fields have the same type. Its last alternative, drain_timeout,
            // takes any name not tested before it.
            auto d = parse_duration(value);
            if (!d) return bad();
            (name == "--hello-timeout"  ? config.hello_timeout
             : name == "--room-timeout" ? config.room_timeout
             : name == "--idle-timeout" ? config.idle_timeout
             : name == "--max-session"  ? config.max_session
                                        : config.drain_timeout) = *d;
        } else {
            // The remaining names are all plain counts and share one parser; max_connections is
            // the alternative left when no other name matches.
            auto n = parse_count(value);
            if (!n) return bad();
            (name == "--max-rooms"               ? config.max_rooms
             : name == "--max-per-address"       ? config.max_per_address
             : name == "--max-per-prefix"        ? config.max_per_prefix
             : name == "--max-rooms-per-address" ? config.max_rooms_per_address
             : name == "--max-rooms-per-prefix"  ? config.max_rooms_per_prefix
                                                 : config.max_connections) = *n;
        }
    }
    return config;
}

}  // namespace relay
