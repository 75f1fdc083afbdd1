// channel::frame: the wire unit of every channel, a 2-byte big-endian body length L (16..32768)
// followed by L bytes (one Noise handshake or transport message). Pure socket reading, usable on
// any stream descriptor by the one thread that owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace qv::channel {

inline constexpr size_t kFrameHeader = 2;
inline constexpr size_t kMinFrame = 16;     // an empty transport message: the tag alone
inline constexpr size_t kMaxFrame = 32768;  // the largest body a frame may announce
inline constexpr std::chrono::seconds kFrameDeadline{4};

// Whether a frame may announce a body of `length` bytes.
constexpr bool frame_length_ok(size_t length) {
    return length >= kMinFrame && length <= kMaxFrame;
}

// Reads one frame from `fd` within 4 seconds of the call (one deadline for the whole frame, set
// again as the read time-out before every read) and gives its body.
// Errors: a length outside 16..32768 is invalid-data and nothing more is read; end of stream is
// unexpected-end-of-file; no time left is timed-out; a read that runs into the time-out passes on
// the system's would-block error (EAGAIN); other read or socket-option errors pass unchanged.
// Leaves the descriptor's read time-out at the last value set.
qv::Result<std::vector<std::byte>> frame(int fd);
// The same with the deadline given.
qv::Result<std::vector<std::byte>> frame(int fd, qv::Instant deadline);

}  // namespace qv::channel
