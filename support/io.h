// Blocking I/O pieces of the host agent: a bounded line read that never reads past the line,
// a one-value channel between a helper thread and a waiting caller, and the watch that reaps a
// child on a thread of its own while still letting the caller kill it safely.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/result.h"

namespace qv::support {

// Reads byte by byte until a LF (kept in the result), `max` bytes, or end of input (the bytes
// so far, possibly none). Fails on a read error or when `deadline` passes (timed_out).
Result<std::string> read_upto_line(int fd, size_t max, Instant deadline);

// Whether the other end of `fd` (a pipe or a stream socket) has gone: closed, or shut down for
// writing. Never blocks.
bool hung_up(int fd);

// How often a wait for the customer looks whether the one who asked has gone.
inline constexpr Duration kGoneCheck = std::chrono::milliseconds(100);

// As read_upto_line, but also fails (unexpected_eof) as soon as `gone` hangs up while nothing
// is there to read on `fd`.
Result<std::string> read_upto_line_unless(int fd, size_t max, Instant deadline, int gone);

// One value handed from one thread to one waiter. Shared by both through a shared_ptr, so the
// sender may outlive a waiter that gave up.
template <typename T>
class OneShot {
  public:
    void send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
        }
        ready_.notify_all();
    }
    // The value, or nothing when `wait` passed first.
    std::optional<T> wait_for(Duration wait) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, wait, [&] { return value_.has_value(); });
        return value_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
};

// Reaps one child on a detached waiter thread. kill() only signals while the child has not
// been reaped, so a recycled process id is never hit.
class ChildWatch {
  public:
    static std::shared_ptr<ChildWatch> start(pid_t pid);
    void kill();
    // Waits at most `wait` for the child to have ended (tests and orderly shutdown).
    bool ended_within(Duration wait);

  private:
    explicit ChildWatch(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool exited_ = false;
};

}  // namespace qv::support
