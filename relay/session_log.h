// What the relay tells its operator: the counters of connections, refusals and session ends
// that the metrics show, and the operator's lines on standard error, written without ever
// blocking the event loop (a bounded buffer; lines that do not fit are dropped and counted;
// repeated lines of one kind are limited in rate). Owned by the event loop; one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"

namespace relay {

// Why a connection was closed before it was paired.
enum class Refusal : uint8_t {
    garbage,            // bytes that cannot begin a hello
    hello_timeout,      // the hello did not arrive in time
    hello_closed,       // the client left during its hello
    evicted,            // an old partial hello closed to make way for a newcomer
    max_connections,    // the connection budget is used up
    per_address,        // the source address has its share
    per_prefix,         // the source address prefix has its share
    open_files,         // no descriptor left to take the connection
    rooms_full,         // the room table is full
    room_taken,         // a second host for a waiting room
    rooms_per_address,  // the host's address has as many rooms waiting as it may
    rooms_per_prefix,   // likewise its address prefix
    room_unknown,       // a joiner for a room nobody waits in
    proxy_missing,      // a trusted front end's connection without a valid PROXY header
    proxy_untrusted,    // a PROXY header from an address that is not a trusted front end
    draining,           // the relay is stopping
    count_
};
inline constexpr size_t kRefusals = static_cast<size_t>(Refusal::count_);
const char* refusal_text(Refusal r);

// Why a pair ended.
enum class End : uint8_t {
    host_closed,    // the host closed first, then both directions were done
    joiner_closed,  // likewise the joiner
    host_error,     // the host's connection failed or was reset
    joiner_error,
    idle,     // no byte either way for the idle time-out
    stalled,  // one side took none of the bytes waiting for it for the idle time-out
    relay_full,
    stopping,
    max_session,  // the pair lasted the longest a session may (--max-session)
    count_
};
inline constexpr size_t kEnds = static_cast<size_t>(End::count_);
const char* end_text(End e);

// Connections by what they are doing now.
enum class Phase : uint8_t { free, proxy, hello, waiting, paired, lingering, count_ };
inline constexpr size_t kPhases = static_cast<size_t>(Phase::count_);
const char* phase_text(Phase p);

// A Prometheus histogram: counts of observations at or under each bound, their sum and number.
struct Histogram {
    explicit Histogram(std::vector<double> upper_bounds)
        : bounds(std::move(upper_bounds)), counts(bounds.size()) {}
    void observe(double value) {
        for (size_t i = 0; i < bounds.size(); ++i) counts[i] += value <= bounds[i];
        sum += value;
        ++count;
    }
    std::vector<double> bounds;
    std::vector<uint64_t> counts;  // cumulative, as the exposition wants them
    double sum = 0;
    uint64_t count = 0;
};

// The process as the kernel sees it (the metrics' process_* families).
struct ProcessStats {
    double cpu_seconds = 0;  // user and system
    double start_time = 0;   // seconds since the epoch
    uint64_t resident_bytes = 0;
    uint64_t virtual_bytes = 0;
    uint64_t open_fds = 0;
    uint64_t max_fds = 0;
};

struct Stats {
    std::array<uint64_t, kPhases> connections{};  // open now, by phase (free unused)
    std::array<uint64_t, kRefusals> refusals{};
    std::array<uint64_t, kEnds> ends{};
    uint64_t accepted = 0;
    uint64_t sessions_started = 0;
    uint64_t rooms_expired = 0;
    uint64_t waiting_hosts_left = 0;
    uint64_t health_checks = 0;   // a front end's connections with no hello
    uint64_t host_to_joiner = 0;  // bytes delivered, ended and running sessions together
    uint64_t joiner_to_host = 0;
    uint64_t rooms_waiting = 0;
    uint64_t pairs_active = 0;
    uint64_t max_connections = 0;
    uint64_t log_lines_dropped = 0;
    uint64_t log_lines_suppressed = 0;
    bool draining = false;
    // From a host's "R" to its joiner's arrival, and from "P" to the pair's end.
    Histogram time_to_meet{{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 200}};
    Histogram session_seconds{{1, 10, 60, 300, 600, 900, 960, 1800, 3600}};
    std::optional<ProcessStats> process;  // read when the metrics are rendered
};

// "TIME qv-relay TEXT", the time in UTC to the millisecond, the form of every operator's line.
std::string stamped_line(const std::string& text);

class Log {
  public:
    // Writes to `fd` (standard error) through a descriptor of its own that never blocks;
    // keeps at most `capacity` bytes waiting.
    explicit Log(int fd, size_t capacity = 256 * 1024);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Queues one line and writes what it can.
    void line(const std::string& text);
    // A line of a kind that may repeat quickly (refusals): a few at once, then about one a
    // second for each kind; the next line of that kind says how many were left out.
    void limited(size_t kind, const std::string& text, qv::Instant now);
    // Writes what is queued, as far as the descriptor takes it now.
    void flush();
    // Writes what is queued, waiting at most `limit` (at exit).
    void drain(qv::Duration limit);
    bool pending() const { return !buffer_.empty(); }

    uint64_t dropped() const { return dropped_; }
    uint64_t suppressed() const { return suppressed_; }

  private:
    struct Bucket {
        double tokens = 5;
        qv::Instant refilled{};
        uint64_t left_out = 0;
    };
    int fd_;
    bool own_ = false;
    bool socket_ = false;
    size_t capacity_;
    std::string buffer_;
    uint64_t dropped_ = 0;
    uint64_t suppressed_ = 0;
    std::array<Bucket, 32> buckets_{};

  public:
    // Kinds of limited lines besides the refusals (which are kinds 0 to kRefusals - 1).
    static constexpr size_t kRoomExpired = kRefusals;
    static constexpr size_t kRegistered = kRefusals + 1;
};

}  // namespace relay
