#include "relay/session_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

namespace relay {

const char* refusal_text(Refusal r) {
    switch (r) {
        case Refusal::garbage:
            return "garbage";
        case Refusal::hello_timeout:
            return "hello-timeout";
        case Refusal::hello_closed:
            return "hello-closed";
        case Refusal::evicted:
            return "evicted";
        case Refusal::max_connections:
            return "max-connections";
        case Refusal::per_address:
            return "per-address";
        case Refusal::per_prefix:
            return "per-prefix";
        case Refusal::open_files:
            return "open-files";
        case Refusal::rooms_full:
            return "rooms-full";
        case Refusal::room_taken:
            return "room-taken";
        case Refusal::rooms_per_address:
            return "rooms-per-address";
        case Refusal::rooms_per_prefix:
            return "rooms-per-prefix";
        case Refusal::room_unknown:
            return "room-unknown";
        case Refusal::proxy_missing:
            return "proxy-missing";
        case Refusal::proxy_untrusted:
            return "proxy-untrusted";
        case Refusal::draining:
            return "draining";
        case Refusal::count_:
            break;
    }
    return "?";
}

const char* end_text(End e) {
    switch (e) {
        case End::host_closed:
            return "host-closed";
        case End::joiner_closed:
            return "joiner-closed";
        case End::host_error:
            return "host-error";
        case End::joiner_error:
            return "joiner-error";
        case End::idle:
            return "idle";
        case End::stalled:
            return "stalled";
        case End::relay_full:
            return "relay-full";
        case End::stopping:
            return "relay-stopping";
        case End::max_session:
            return "max-session";
        case End::count_:
            break;
    }
    return "?";
}

const char* phase_text(Phase p) {
    switch (p) {
        case Phase::free:
            return "free";
        case Phase::proxy:
            return "proxy";
        case Phase::hello:
            return "hello";
        case Phase::waiting:
            return "waiting";
        case Phase::paired:
            return "paired";
        case Phase::lingering:
            return "lingering";
        case Phase::count_:
            break;
    }
    return "?";
}

std::string stamped_line(const std::string& text) {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(((ms % 1000) + 1000) % 1000));
    return std::string(stamp) + millis + " qv-relay " + text + "\n";
}

// A pipe or terminal is opened again through /proc, which gives a description of its own that
// can be non-blocking without changing the one shared with the parent; a socket (the journal's
// stream) is written with MSG_DONTWAIT; a regular file never blocks for long.
Log::Log(int fd, size_t capacity) : fd_(fd), capacity_(capacity) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
        socket_ = true;
        return;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_APPEND | O_NOCTTY);
    if (own >= 0) {
        fd_ = own;
        own_ = true;
    }
}

Log::~Log() {
    if (own_) ::close(fd_);
}

void Log::line(const std::string& text) {
    std::string l = stamped_line(text);
    if (buffer_.size() + l.size() > capacity_) {
        ++dropped_;
    } else {
        buffer_ += l;
    }
    flush();
}

void Log::limited(size_t kind, const std::string& text, qv::Instant now) {
    Bucket& b = buckets_[kind % buckets_.size()];
    constexpr double kBurst = 5, kPerSecond = 1;
    if (b.refilled != qv::Instant{}) {
        double secs = std::chrono::duration<double>(now - b.refilled).count();
        b.tokens = std::min(kBurst, b.tokens + secs * kPerSecond);
    }
    b.refilled = now;
    if (b.tokens < 1) {
        ++b.left_out;
        ++suppressed_;
        return;
    }
    b.tokens -= 1;
    if (b.left_out > 0) {
        line(text + " (" + std::to_string(b.left_out) + " more like it not shown)");
        b.left_out = 0;
    } else {
        line(text);
    }
}

void Log::flush() {
    while (!buffer_.empty()) {
        ssize_t n;
        if (socket_) {
            n = ::send(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (own_) {
            n = ::write(fd_, buffer_.data(), buffer_.size());
        } else {
            // The shared, blocking description (no /proc to open it again): written only when
            // it has room, at most PIPE_BUF at a time, which a pipe with room takes whole.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
            n = ::write(fd_, buffer_.data(), std::min<size_t>(buffer_.size(), PIPE_BUF));
        }
        if (n > 0) {
            buffer_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Nobody can take the lines at all (closed, full disk): they are lost, and counted.
        ++dropped_;
        buffer_.clear();
        return;
    }
}

void Log::drain(qv::Duration limit) {
    qv::Instant end = qv::now() + limit;
    flush();
    while (!buffer_.empty() && qv::now() < end) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 50);
        flush();
    }
}

}  // namespace relay
