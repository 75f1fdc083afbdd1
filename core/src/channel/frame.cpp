#include "core/src/channel/frame.h"

#include <sys/socket.h>

#include <cerrno>
#include <span>

#include "common/net.h"

namespace qv::channel {
namespace {

// Fills `buf` from `fd` before `deadline`: no read starts once it has passed, and a read that has
// to wait gets what is left of it as the stream's read time-out. Bytes already there are taken
// without waiting and without touching the time-out, which spares two system calls per read on
// a busy stream.
qv::Result<void> read_until(int fd, std::span<std::byte> buf, qv::Instant deadline) {
    size_t got = 0;
    while (got < buf.size()) {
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
    return {};
}

}  // namespace

qv::Result<std::vector<std::byte>> frame(int fd) {
    return frame(fd, qv::now() + kFrameDeadline);
}

qv::Result<std::vector<std::byte>> frame(int fd, qv::Instant deadline) {
    std::byte header[kFrameHeader];
    QV_TRY(read_until(fd, header, deadline));
    size_t length = (static_cast<size_t>(header[0]) << 8) | static_cast<size_t>(header[1]);
    if (!frame_length_ok(length)) return qv::errc::invalid_data;
    std::vector<std::byte> body(length);
    QV_TRY(read_until(fd, body, deadline));
    return body;
}

}  // namespace qv::channel
