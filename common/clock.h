// Monotonic time. Everything with a time limit takes `now` as an argument, so tests drive it.
#pragma once

#include <chrono>
#include <cstdint>

namespace qv {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline Instant now() {
    return Clock::now();
}

// Whole seconds elapsed from `from` to `to`, rounded down; zero when `to` is earlier.
inline int64_t whole_seconds(Instant from, Instant to) {
    if (to < from) return 0;
    return std::chrono::duration_cast<seconds>(to - from).count();
}

// Milliseconds elapsed from `from` to `to`, rounded down; zero when `to` is earlier.
inline int64_t elapsed_ms(Instant from, Instant to) {
    if (to < from) return 0;
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

}  // namespace qv
