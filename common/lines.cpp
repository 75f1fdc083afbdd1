/*
 * Reads lines and fixed-size blocks from a descriptor through one buffer. The bytes from start_ to
 * the end of buf_ have been read but not handed out; next and read_exact both take from there
 * before they ask the descriptor for more, so the two kinds of read can be mixed on one stream. A
 * deadline is kept by polling before a read; without one, read itself blocks.
 */
#include "common/lines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

Result<void> wait_readable(int fd, Instant deadline) {
    for (;;) {
        // The cast drops fractions, so less than a millisecond left counts as passed, even when
        // bytes are already waiting.
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return errc::timed_out;
        pollfd p{fd, POLLIN, 0};
        // Waiting at most a second at a time keeps the count within int; the loop works out the
        // remaining time again.
        int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (r > 0) return {};
        if (r < 0 && errno != EINTR) return last_error();
    }
}

Result<size_t> LineReader::read_more(Instant deadline) {
    if (deadline != kNoDeadline) QV_TRY(wait_readable(fd_, deadline));
    // Moves the unread bytes to the front, which invalidates pointers into buf_; next therefore
    // takes base anew in each round.
    if (start_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    char chunk[16384];
    ssize_t n;
    do {
        n = ::read(fd_, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return last_error();
    buf_.insert(buf_.end(), chunk, chunk + n);
    return static_cast<size_t>(n);
}

Result<void> LineReader::fill(Instant deadline) {
    auto n = read_more(deadline);
    if (!n) return n.error();
    if (*n == 0) return errc::unexpected_eof;
    return {};
}

Result<std::optional<std::string>> LineReader::next(size_t max, Instant deadline, bool last_line) {
    // Counted from start_, not from the front of buf_, so it stays right when read_more shifts the
    // bytes.
    size_t scanned = 0;
    for (;;) {
        size_t avail = buf_.size() - start_;
        // With max 10 the LF has to be among the first 10 bytes, so a line has at most 9.
        size_t limit = std::min(avail, max);
        const char* base = buf_.data() + start_;
        const void* lf =
            limit > scanned ? std::memchr(base + scanned, '\n', limit - scanned) : nullptr;
        if (lf) {
            size_t len = static_cast<size_t>(static_cast<const char*>(lf) - base);
            std::string line(base, len);
            start_ += len + 1;
            return std::optional<std::string>(std::move(line));
        }
        // A last line may be `max` bytes long, so the end of input after them is awaited.
        if (avail > max || (avail == max && !last_line)) return errc::invalid_data;
        scanned = limit;
        auto n = read_more(deadline);
        if (!n) return n.error();
        if (*n > 0) continue;
        if (!last_line) return errc::unexpected_eof;
        if (buf_.size() == start_) return std::optional<std::string>{};
        std::string rest(buf_.data() + start_, buf_.size() - start_);
        start_ = buf_.size();
        return std::optional<std::string>(std::move(rest));
    }
}

Result<std::string> LineReader::read_line(size_t max, Instant deadline) {
    auto line = next(max, deadline, false);
    if (!line) return line.error();
    return std::move(**line);
}

Result<std::optional<std::string>> LineReader::read_line_or_end(size_t max, Instant deadline) {
    return next(max, deadline, true);
}

// With 100 bytes buffered and 5000 wanted, 100 are copied and the other 4900 are read directly.
// After a failure the bytes already copied are gone from the buffer.
Result<void> LineReader::read_exact(std::span<std::byte> out, Instant deadline) {
    size_t done = 0;
    while (done < out.size()) {
        size_t avail = buf_.size() - start_;
        if (avail == 0) {
            if (start_ > 0) {
                buf_.clear();
                start_ = 0;
            }
            // Large reads go straight into the caller's buffer.
            if (out.size() - done >= 4096) {
                if (deadline != kNoDeadline) QV_TRY(wait_readable(fd_, deadline));
                ssize_t n;
                do {
                    n = ::read(fd_, out.data() + done, out.size() - done);
                } while (n < 0 && errno == EINTR);
                if (n < 0) return last_error();
                if (n == 0) return errc::unexpected_eof;
                done += static_cast<size_t>(n);
                continue;
            }
            QV_TRY(fill(deadline));
            continue;
        }
        size_t take = std::min(avail, out.size() - done);
        std::memcpy(out.data() + done, buf_.data() + start_, take);
        start_ += take;
        done += take;
    }
    return {};
}

}  // namespace qv
