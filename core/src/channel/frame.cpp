#include "core/src/channel/frame.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "common/net.h"

namespace qv::channel {
namespace {

// Reads at least `least` bytes of `buf` from `fd` before `deadline`, and the rest of it only when
// those bytes are there already; gives how many were read. No read starts once the deadline has
// passed, and a read that has to wait gets what is left of it as the stream's read time-out.
// Bytes already there are taken without waiting and without touching the time-out, which spares
// two system calls per read on a busy stream.
qv::Result<size_t> read_some_until(int fd, std::span<std::byte> buf, size_t least,
                                   qv::Instant deadline) {
    size_t got = 0;
    while (got < least) {
        qv::Duration left = deadline - qv::now();
        if (left <= qv::Duration::zero()) return qv::errc::timed_out;
        ssize_t ready = ::recv(fd, buf.data() + got, buf.size() - got, MSG_DONTWAIT);
        if (ready > 0) {
            got += static_cast<size_t>(ready);
            continue;
        }
        if (ready == 0) return qv::errc::unexpected_eof;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK) return qv::last_error();
        // Round up so that a sub-millisecond rest still gets one short wait.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
        QV_TRY(qv::net::set_read_timeout(fd, ms));
        auto n = qv::net::read_some(fd, buf.subspan(got));
        if (!n) return n.error();
        if (*n == 0) return qv::errc::unexpected_eof;
        got += *n;
    }
    return got;
}

qv::Result<void> read_until(int fd, std::span<std::byte> buf, qv::Instant deadline) {
    auto got = read_some_until(fd, buf, buf.size(), deadline);
    if (!got) return got.error();
    return {};
}

size_t announced(const std::byte* header) {
    return (static_cast<size_t>(header[0]) << 8) | static_cast<size_t>(header[1]);
}

// Reads a frame's header and gives the body length it announces.
qv::Result<size_t> body_length(int fd, qv::Instant deadline) {
    std::byte header[kFrameHeader];
    QV_TRY(read_until(fd, header, deadline));
    size_t length = announced(header);
    if (!frame_length_ok(length)) return qv::errc::invalid_data;
    return length;
}

}  // namespace

qv::Result<std::vector<std::byte>> frame(int fd) {
    return frame(fd, qv::now() + kFrameDeadline);
}

qv::Result<std::vector<std::byte>> frame(int fd, qv::Instant deadline) {
    auto length = body_length(fd, deadline);
    if (!length) return length.error();
    std::vector<std::byte> body(*length);
    QV_TRY(read_until(fd, body, deadline));
    return body;
}

bool FrameReader::has_frame() const {
    const size_t have = end_ - begin_ - given_;
    if (have < kFrameHeader) return false;
    const size_t length = announced(buffer_.get() + begin_ + given_);
    // An invalid length is news too: the next call reports it.
    return !frame_length_ok(length) || have >= kFrameHeader + length;
}

qv::Result<std::span<std::byte>> FrameReader::next(int fd, qv::Instant deadline) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::byte[]>(kReadBatch);
    begin_ += std::exchange(given_, 0);
    if (begin_ == end_) begin_ = end_ = 0;
    for (;;) {
        const size_t have = end_ - begin_;
        size_t need = kFrameHeader;
        if (have >= kFrameHeader) {
            const size_t length = announced(buffer_.get() + begin_);
            if (!frame_length_ok(length)) return qv::errc::invalid_data;
            need += length;
            if (have >= need) {
                given_ = need;
                return std::span(buffer_.get() + begin_ + kFrameHeader, length);
            }
        }
        // The frame's beginning moves to the front when the rest would not fit behind it.
        if (begin_ + need > kReadBatch) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, have);
            begin_ = 0;
            end_ = have;
        }
        auto got = read_some_until(fd, std::span(buffer_.get() + end_, kReadBatch - end_),
                                   need - have, deadline);
        if (!got) return got.error();
        end_ += *got;
    }
}

}  // namespace qv::channel
