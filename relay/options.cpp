#include "relay/options.h"

#include <charconv>
#include <optional>

namespace relay {
namespace {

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

const char* const kUsage =
    "usage: qv-relay [--listen ADDR:PORT] [--hello-timeout T] [--room-timeout T]\n"
    "                [--idle-timeout T] [--max-rooms N] [--max-per-address N]\n"
    "                [--max-connections N]\n"
    "  --listen ADDR:PORT     IPv4 address and TCP port to accept on (0.0.0.0:39390)\n"
    "  --hello-timeout T      time a client has to send its hello (5s)\n"
    "  --room-timeout T       time a host waits for its joiner (200s)\n"
    "  --idle-timeout T       a pair with no byte either way for T is closed (60s)\n"
    "  --max-rooms N          rooms waiting at once (20000)\n"
    "  --max-per-address N    open connections from one source address (128)\n"
    "  --max-connections N    open connections in all, lowered to fit the open-file limit\n"
    "                         (60000)\n"
    "  T is seconds (\"5\", \"5s\", \"1.5s\") or milliseconds (\"250ms\").\n";

std::optional<qv::Duration> parse_duration(std::string_view text) {
    bool ms = false;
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
    if (whole.empty() || whole.size() > 6 || frac.size() > 3) return std::nullopt;
    if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    for (size_t i = 0; i < 3; ++i) {
        char c = i < frac.size() ? frac[i] : '0';
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // value is in thousandths of the unit.
    std::chrono::microseconds us(ms ? value : value * 1000);
    if (us.count() < 1000 || us > std::chrono::hours(24)) return std::nullopt;
    return std::chrono::duration_cast<qv::Duration>(us);
}

std::variant<Config, Help, std::string> parse_options(const std::vector<std::string_view>& args) {
    Config config;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::string_view value;
        if (name == "--help" || name == "-h") return Help{};
        if (size_t eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return "option " + std::string(name) + " needs a value";
        }
        auto bad = [&] { return "bad value for " + std::string(name) + ": " + std::string(value); };
        if (name == "--listen") {
            auto a = qv::net::parse_address(value);
            if (!a) return bad();
            config.listen = *a;
        } else if (name == "--hello-timeout" || name == "--room-timeout" ||
                   name == "--idle-timeout") {
            auto d = parse_duration(value);
            if (!d) return bad();
            (name == "--hello-timeout"  ? config.hello_timeout
             : name == "--room-timeout" ? config.room_timeout
                                        : config.idle_timeout) = *d;
        } else if (name == "--max-rooms" || name == "--max-per-address" ||
                   name == "--max-connections") {
            auto n = parse_count(value);
            if (!n) return bad();
            (name == "--max-rooms"         ? config.max_rooms
             : name == "--max-per-address" ? config.max_per_address
                                           : config.max_connections) = *n;
        } else {
            return "unknown option " + std::string(name);
        }
    }
    return config;
}

}  // namespace relay
