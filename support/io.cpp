/*
 * Reads single lines under a deadline and watches a child process until it is reaped. The guarded
 * read waits in short slices, looking between them whether a second descriptor has hung up, then
 * hands over to the plain read. A ChildWatch is shared by its callers and a detached thread, with
 * a mutex guarding the exit flag.
 */
#include "support/io.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/lines.h"

namespace qv::support {

Result<std::string> read_upto_line(int fd, size_t max, Instant deadline) {
    std::string line;
    while (line.size() < max) {
        // Waiting before each byte against the same deadline limits the whole line, not each byte.
        QV_TRY(wait_readable(fd, deadline));
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return last_error();
        }
        if (n == 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

bool hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    while (::poll(&p, 1, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Result<std::string> read_upto_line_unless(int fd, size_t max, Instant deadline, int gone) {
    for (;;) {
        Instant slice = std::min(deadline, now() + kGoneCheck);
        auto ready = wait_readable(fd, slice);
        // From here on `gone` is no longer looked at, even if the line is still incomplete.
        if (ready) break;
        // A timeout of the slice alone is no failure; the loop goes on until the real deadline.
        if (ready.error() != errc::timed_out || now() >= deadline) return ready.error();
        if (hung_up(gone)) return errc::unexpected_eof;
    }
    return read_upto_line(fd, max, deadline);
}

std::shared_ptr<ChildWatch> ChildWatch::start(pid_t pid) {
    std::shared_ptr<ChildWatch> watch(new ChildWatch(pid));
    std::thread([watch] {
        // Wait without reaping, mark the child as ended, and only then let the id go.
        siginfo_t info{};
        // WNOWAIT leaves the child a zombie, so its id stays taken until waitpid below.
        while (::waitid(P_PID, static_cast<id_t>(watch->pid_), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        {
            // Reaping and setting the flag under one lock means kill() runs either wholly before
            // or wholly after them.
            std::lock_guard lock(watch->mutex_);
            watch->exited_ = true;
            int status = 0;
            while (::waitpid(watch->pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        watch->done_.notify_all();
    }).detach();
    return watch;
}

void ChildWatch::kill() {
    std::lock_guard lock(mutex_);
    if (!exited_) ::kill(pid_, SIGKILL);
}

bool ChildWatch::ended_within(Duration wait) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, wait, [&] { return exited_; });
}

}  // namespace qv::support
