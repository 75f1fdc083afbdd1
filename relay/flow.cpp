#include "relay/flow.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace relay {
namespace {

// A pump moves at most this many pipe loads per call.
constexpr int kPumpRounds = 4;
// The first read of each pump copies at most this much (see copy_small); every pipe holds it.
constexpr size_t kSmallRead = 4096;

}  // namespace

bool Flow::ensure_pipe() {
    if (rd_.valid()) return true;
    int p[2];
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    rd_.reset(p[0]);
    wr_.reset(p[1]);
    // A smaller pipe still works, only with more calls: the kernel may refuse the size to an
    // unprivileged user whose pipes already hold many pages.
    ::fcntl(wr_.get(), F_SETPIPE_SZ, static_cast<int>(pipe_size_));
    int size = ::fcntl(wr_.get(), F_GETPIPE_SZ);
    capacity_ = size > 0 ? static_cast<size_t>(size) : kSmallRead;
    return true;
}

void Flow::release_pipe() {
    rd_.reset();
    wr_.reset();
    capacity_ = 0;
}

void Flow::delivered_now(size_t n, qv::Instant now) {
    delivered_ += n;
    waiting_since_.reset();
    if (pending_ > 0) waiting_since_ = now;  // the rest waits from now on
}

// A plain copy of what `src` has, through a small buffer: most messages of a session are small
// (input, acknowledgements, keep-alives), and for them one recv and one send cost less than
// moving pages through a pipe. What `dst` cannot take now goes into the (empty) pipe, so the
// order of bytes is kept. `more` tells whether the read filled the buffer.
Flow::Status Flow::copy_small(int src, int dst, qv::Instant now, bool& more) {
    std::array<std::byte, kSmallRead> buf;
    ssize_t n;
    do {
        n = ::recv(src, buf.data(), buf.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        eof_ = true;
        more = false;
        return Status::open;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::src_failed;
        more = false;
        return Status::open;
    }
    size_t got = static_cast<size_t>(n);
    more = got == buf.size();
    ssize_t w;
    do {
        w = ::send(dst, buf.data(), got, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (w < 0 && errno == EINTR);
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Status::dst_failed;
    size_t sent = w > 0 ? static_cast<size_t>(w) : 0;
    if (sent < got) {
        if (!ensure_pipe()) return Status::no_pipe;
        // At most kSmallRead bytes into an empty pipe, which holds at least that much.
        ssize_t p = ::write(wr_.get(), buf.data() + sent, got - sent);
        if (p != static_cast<ssize_t>(got - sent)) return Status::no_pipe;
        pending_ = got - sent;
        if (!waiting_since_) waiting_since_ = now;
    }
    if (sent > 0) delivered_now(sent, now);
    return Status::open;
}

Flow::Status Flow::pump(int src, int dst, qv::Instant now) {
    if (shut_) return Status::done;
    bool more = !eof_;  // the source may hold more until a read says otherwise
    bool first = true;
    for (int round = 0; round < kPumpRounds * 2; ++round) {
        if (pending_ > 0) {
            ssize_t n = ::splice(rd_.get(), nullptr, dst, nullptr, pending_,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                pending_ -= static_cast<size_t>(n);
                delivered_now(static_cast<size_t>(n), now);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                blocked_ = true;
                if (!waiting_since_) waiting_since_ = now;
                return Status::open;
            }
            return Status::dst_failed;
        }
        blocked_ = false;
        if (eof_) {
            // Everything the source sent has been delivered: pass its end on.
            release_pipe();
            ::shutdown(dst, SHUT_WR);
            shut_ = true;
            return Status::done;
        }
        if (!more) {
            // A short read emptied the socket as far as we know; the level-triggered set
            // tells us if more has come, which saves a read per message that would fail.
            return Status::open;
        }
        if (first) {
            first = false;
            Status r = copy_small(src, dst, now, more);
            if (r != Status::open) return r;
            if (pending_ == 0 && !more && !eof_) release_pipe();
            continue;
        }
        if (!ensure_pipe()) return Status::no_pipe;
        ssize_t n = ::splice(src, nullptr, wr_.get(), nullptr, capacity_,
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            pending_ = static_cast<size_t>(n);
            more = static_cast<size_t>(n) >= capacity_;
            continue;
        }
        if (n == 0) {
            eof_ = true;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            more = false;
            continue;
        }
        return Status::src_failed;
    }
    // Turn used up: come back when the destination can take more, or the source has more.
    blocked_ = pending_ > 0;
    return Status::open;
}

}  // namespace relay
