// LineReader: bounded, deadline-limited line reading from a pipe or socket, with its own buffer
// so that bytes after a line are kept for the next call. One reader per descriptor, one thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace qv {

class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its LF. Fails with invalid_data when `max` bytes arrive without an LF
    // (the LF counts towards `max`), timed_out at `deadline`, unexpected_eof at end of input
    // (a partial line is dropped).
    Result<std::string> read_line(size_t max, Instant deadline);
    // Exactly n bytes, taken from the buffer first.
    Result<void> read_exact(std::span<std::byte> out, Instant deadline);

    int fd() const { return fd_; }

  private:
    Result<void> fill(Instant deadline);

    int fd_;
    std::vector<char> buf_;
    size_t start_ = 0;
};

// Waits until fd is readable or `deadline` passes (timed_out).
Result<void> wait_readable(int fd, Instant deadline);

}  // namespace qv
