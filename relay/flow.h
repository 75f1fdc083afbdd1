// Flow: one direction of a pair. Bytes read from the source socket go to the destination socket
// unchanged, directly when it takes them at once and through a pipe (spliced, no copy) when they
// come in bursts or the destination is slow. When the source ends its stream, the rest is
// delivered and then the destination's sending side is shut down: each direction ends on its
// own. The pipe is bounded and the source is not read while the pipe waits, so a destination
// that does not drain holds back its sender. Owned by one pair; one thread; the descriptors are
// the caller's and non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/clock.h"
#include "common/fd.h"

namespace relay {

class Flow {
  public:
    // `pipe_size`: bytes a pipe of this flow may hold (the kernel may give less, never more
    // than asked for, when an unprivileged user's pipes already hold many pages).
    explicit Flow(size_t pipe_size) : pipe_size_(pipe_size) {}

    enum class Status {
        open,        // more may come
        done,        // the source ended and everything was delivered; destination shut down
        src_failed,  // reading the source failed (reset)
        dst_failed,  // writing the destination failed (reset, or it closed)
        no_pipe,     // no pipe could be made (out of descriptors)
    };

    // Moves what can be moved now without blocking, in a bounded number of calls so that one
    // busy flow cannot starve the others; call again when the source is readable or, while
    // wants_output(), when the destination is writable.
    Status pump(int src, int dst, qv::Instant now);

    // The source should be watched for input / the destination for room.
    bool wants_input() const { return !eof_ && !blocked_; }
    bool wants_output() const { return blocked_; }
    bool ended() const { return eof_; }  // the source has ended its stream
    bool done() const { return shut_; }

    uint64_t delivered() const { return delivered_; }
    // Since when bytes have waited for the destination without any taken; nothing when none
    // waits or the last were taken.
    std::optional<qv::Instant> waiting_since() const { return waiting_since_; }
    size_t pending() const { return pending_; }
    bool holds_pipe() const { return rd_.valid(); }

  private:
    Status copy_small(int src, int dst, qv::Instant now, bool& more);
    bool ensure_pipe();
    void release_pipe();
    void delivered_now(size_t n, qv::Instant now);

    size_t pipe_size_;
    qv::Fd rd_, wr_;
    size_t capacity_ = 0;
    size_t pending_ = 0;
    uint64_t delivered_ = 0;
    bool blocked_ = false;
    bool eof_ = false;
    bool shut_ = false;
    std::optional<qv::Instant> waiting_since_;
};

}  // namespace relay
