/*
 * Accepts connections and holds each until its first frame can be read whole, then hands it out.
 * next() runs the loop: it drops connections past their deadline, polls the listener together with
 * the waiting sockets, lets check() judge those that stirred and calls accept_some() for
 * newcomers. The socket's low-water mark follows `need`, first the header and then the whole
 * frame, so poll stays quiet in between. The deque keeps accept order, which both the deadlines
 * and the choice of whom to close rely on.
 */
#include "core/src/channel/arrivals.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/net.h"
#include "core/src/channel/frame.h"

namespace qv::channel {
namespace {

// Bounds one turn of accepting so that a flood of newcomers can't keep next() from its waiting
// connections; poll reports the rest on the next turn.
constexpr int kAcceptBurst = 64;

// poll reports a waiting connection readable only once this many bytes are there (or it ended),
// so a client that sends part of a frame and stops costs no turn until the rest comes.
bool set_low_mark(int fd, size_t bytes) {
    int n = static_cast<int>(bytes);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &n, sizeof n) == 0;
}

}  // namespace

qv::Result<Arrivals> Arrivals::make(int listener, size_t max) {
    QV_TRY(qv::net::set_blocking(listener, qv::net::Blocking::no));
    // At least one place is needed: with 0, accept_some() would pop from an empty deque.
    return Arrivals(listener, std::max<size_t>(max, 1));
}

// Works in two stages, as `need` starts at the header size and grows once the length is known.
// Header bytes 0x01 0x2C mean 300, so `need` becomes the header size plus 300. The header is only
// peeked at, leaving the frame complete for the channel to read.
Arrivals::Check Arrivals::check(Waiting& w, short revents) {
    int available = 0;
    if (::ioctl(w.fd.get(), FIONREAD, &available) != 0) return Check::drop;
    size_t have = static_cast<size_t>(std::max(available, 0));
    if (w.need == kFrameHeader && have >= kFrameHeader) {
        unsigned char header[kFrameHeader];
        if (::recv(w.fd.get(), header, sizeof header, MSG_PEEK | MSG_DONTWAIT) !=
            static_cast<ssize_t>(sizeof header)) {
            return Check::drop;
        }
        size_t length = (size_t{header[0]} << 8) | header[1];
        // A length no frame may have: the channel refuses it at once, without waiting.
        if (!frame_length_ok(length)) return Check::ready;
        w.need = kFrameHeader + length;
        if (!set_low_mark(w.fd.get(), w.need)) return Check::drop;
    }
    if (have >= w.need) return Check::ready;
    // Tested after the byte count, so a client that sent its whole frame and then hung up is still
    // served.
    if (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return Check::drop;
    return Check::wait;
}

void Arrivals::accept_some(qv::Instant now) {
    for (int i = 0; i < kAcceptBurst; ++i) {
        bool full = false;
        qv::Fd fd = acceptor_.accept(listener_, &full);
        if (!fd.valid()) {
            if (full) continue;
            return;
        }
        if (!set_low_mark(fd.get(), kFrameHeader)) continue;
        if (waiting_.size() >= max_) waiting_.pop_front();
        waiting_.push_back({std::move(fd), now, kFrameHeader});
    }
}

qv::Fd Arrivals::next(std::optional<std::chrono::milliseconds> wait) {
    const qv::Instant end = wait ? qv::now() + *wait : qv::Instant::max();
    std::vector<pollfd> polled;
    for (;;) {
        qv::Instant now = qv::now();
        // The oldest first: each has the frame deadline from its accept.
        while (!waiting_.empty() && now - waiting_.front().accepted >= kFrameDeadline) {
            waiting_.pop_front();
        }
        qv::Instant due = end;
        // The front was accepted first, so no other waiting connection has an earlier deadline.
        if (!waiting_.empty()) due = std::min(due, waiting_.front().accepted + kFrameDeadline);
        int timeout = -1;
        if (due != qv::Instant::max()) {
            // The added millisecond keeps poll from waking just short of `due` and spinning when a
            // fraction is lost.
            timeout = due <= now ? 0 : static_cast<int>(qv::elapsed_ms(now, due)) + 1;
        }

        polled.assign(1, pollfd{listener_, POLLIN, 0});
        for (const auto& w : waiting_) polled.push_back({w.fd.get(), POLLIN | POLLRDHUP, 0});
        int r = ::poll(polled.data(), polled.size(), timeout);
        if (r < 0 && errno != EINTR) return {};
        now = qv::now();
        if (r > 0) {
            // Waiting connections first, in accept order; then newcomers.
            size_t kept = 0;
            std::optional<size_t> ready;
            for (size_t i = 0; i < waiting_.size(); ++i) {
                Check c = Check::wait;
                short revents = polled[i + 1].revents;
                // Only the first ready connection is taken per call; the bytes of others stay in
                // their sockets, so a later poll reports them again.
                if (revents && !ready) c = check(waiting_[i], revents);
                // Records the place after compaction, not `i`: if the first of three is dropped
                // and the second is ready, `ready` is 0.
                if (c == Check::ready) ready = kept;
                if (c != Check::drop) {
                    if (kept != i) waiting_[kept] = std::move(waiting_[i]);
                    ++kept;
                }
            }
            waiting_.resize(kept);
            if (ready) {
                qv::Fd fd = std::move(waiting_[*ready].fd);
                waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(*ready));
                // Undoes the raised mark, or later reads would still wait for as many bytes as the
                // first frame had. If that fails, the connection closes and the loop goes on.
                if (set_low_mark(fd.get(), 1)) return fd;
            }
            // Must follow the scan: accepting can remove the front of the deque, and polled[i + 1]
            // would no longer match waiting_[i].
            if (polled[0].revents) accept_some(now);
        }
        // Checked at the end of the turn, so even a zero wait polls once.
        if (now >= end) return {};
    }
}

}  // namespace qv::channel
