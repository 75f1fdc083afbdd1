/*
 * Reads the service manager's environment variables and sends it state lines, each as one
 * nonblocking datagram. from_environment hands what it finds to `to`, which checks the name and
 * opens the socket; send then addresses the stored name on each call. A Notifier without a
 * descriptor stands for "no socket", and its send returns false.
 */
#include "relay/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace relay {
namespace {

std::optional<unsigned long long> positive(const char* text) {
    if (!text || !*text) return std::nullopt;
    unsigned long long v = 0;
    const char* end = text + std::strlen(text);
    auto [at, ec] = std::from_chars(text, end, v);
    // The whole text must be a number above zero: "30s", "-1" and an overflowing value give
    // nothing.
    if (ec != std::errc() || at != end || v == 0) return std::nullopt;
    return v;
}

}  // namespace

std::optional<qv::Duration> watchdog_timeout(const char* usec, const char* pid, long self) {
    auto us = positive(usec);
    if (!us) return std::nullopt;
    // An unset or empty pid does not restrict the time-out; an unreadable one or another process's
    // turns it off.
    if (pid && *pid) {
        auto p = positive(pid);
        if (!p || *p != static_cast<unsigned long long>(self)) return std::nullopt;
    }
    return std::chrono::duration_cast<qv::Duration>(std::chrono::microseconds(*us));
}

Notifier Notifier::from_environment() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    auto timeout = watchdog_timeout(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"),
                                    static_cast<long>(::getpid()));
    return to(socket ? socket : "", timeout ? std::optional(*timeout / 2) : std::nullopt);
}

Notifier Notifier::to(std::string_view socket, std::optional<qv::Duration> interval) {
    Notifier n;
    // Refuses a bare "/" or "@" and leaves one byte of sun_path for the terminating NUL.
    if (socket.size() < 2 || socket.size() >= sizeof(sockaddr_un{}.sun_path)) return n;
    if (socket[0] != '/' && socket[0] != '@') return n;
    n.fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!n.fd_.valid()) return n;
    n.address_ = std::string(socket);
    if (n.address_[0] == '@') n.address_[0] = '\0';
    n.interval_ = interval;
    return n;
}

bool Notifier::send(std::string_view state) {
    if (!fd_.valid()) return false;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address_.data(), address_.size());
    // Abstract names are compared by length, so trailing zero bytes must not be counted.
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    ssize_t n = ::sendto(fd_.get(), state.data(), state.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&sa), len);
    return n == static_cast<ssize_t>(state.size());
}

}  // namespace relay
