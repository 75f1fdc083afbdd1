// LineReader: the line reader of every program, bounded and deadline-limited reading from a pipe
// or socket, with its own buffer so that bytes after a line are kept for the next call. One reader
// per descriptor, one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace qv {

// A deadline that never comes: the reads block until bytes or the end of input arrive.
inline constexpr Instant kNoDeadline = Instant::max();

class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its LF. Fails with invalid_data when `max` bytes arrive without an LF
    // (the LF counts towards `max`), timed_out at `deadline`, unexpected_eof at end of input
    // (a partial line is dropped).
    Result<std::string> read_line(size_t max, Instant deadline);
    // For input whose end ends the text: as read_line, except at the end of input, where the bytes
    // after the last LF come as a last line (at most `max` bytes) and then nothing comes.
    Result<std::optional<std::string>> read_line_or_end(size_t max, Instant deadline);
    // Exactly n bytes, taken from the buffer first.
    Result<void> read_exact(std::span<std::byte> out, Instant deadline);

    int fd() const { return fd_; }

  private:
    // Appends what one read brings: its size, 0 at the end of input.
    Result<size_t> read_more(Instant deadline);
    Result<void> fill(Instant deadline);
    Result<std::optional<std::string>> next(size_t max, Instant deadline, bool last_line);

    int fd_;
    std::vector<char> buf_;
    size_t start_ = 0;
};

// Waits until fd is readable or `deadline` passes (timed_out).
Result<void> wait_readable(int fd, Instant deadline);

}  // namespace qv
