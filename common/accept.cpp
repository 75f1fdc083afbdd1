#include "common/accept.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace qv::net {

Acceptor::Acceptor() : spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

qv::Fd Acceptor::accept(int listener, bool* full) {
    if (full) *full = false;
    // Another thread may have taken the slot the spare left for a moment; take one again.
    if (!spare_.valid()) spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return qv::Fd(fd);
        if (errno == EINTR) continue;
        if (errno == EMFILE || errno == ENFILE) {
            if (full) *full = true;
            // The spare makes room for the one connection that has to go, then is taken again.
            spare_.reset();
            int victim = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (victim >= 0) ::close(victim);
            spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        return {};
    }
}

}  // namespace qv::net
