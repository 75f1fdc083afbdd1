// channel::frame: the wire unit of every channel, a 2-byte big-endian body length L (16..32768)
// followed by L bytes (one Noise handshake or transport message). Pure socket reading, usable on
// any stream descriptor by the one thread that owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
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

// Reads the frames of one stream for its one reader, as frame() does, in reads of up to
// kReadBatch bytes: what arrived behind a frame waits here for the next call, which spares most of
// the reads and an allocation per frame on a busy stream. Whoever polls the stream asks
// has_frame() first: a frame waiting here does not show on the stream.
class FrameReader {
  public:
    // The next frame's body, valid until the next call; errors as frame()'s, from the call's
    // deadline. After an error the stream is not to be read again.
    qv::Result<std::span<std::byte>> next(int fd, qv::Instant deadline);
    // Whether a whole frame has been read from the stream and waits here.
    bool has_frame() const;

  private:
    std::unique_ptr<std::byte[]> buffer_;
    size_t begin_ = 0, end_ = 0;  // bytes read and not given out
    size_t given_ = 0;            // the frame given last, at begin_
};
inline constexpr size_t kReadBatch = 256 * 1024;

}  // namespace qv::channel
