#include "support/io.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/lines.h"

namespace qv::support {

Result<std::string> read_upto_line(int fd, size_t max, Instant deadline) {
    std::string line;
    while (line.size() < max) {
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

std::shared_ptr<ChildWatch> ChildWatch::start(pid_t pid) {
    std::shared_ptr<ChildWatch> watch(new ChildWatch(pid));
    std::thread([watch] {
        // Wait without reaping, mark the child as ended, and only then let the id go.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(watch->pid_), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        {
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
