/*
 * Starts programs through posix_spawn and collects their ends through waitpid. spawn() first makes
 * the pipes, then records the descriptor routing, signal state and environment the child is to
 * have, and on success hands the parent's pipe ends to the caller in a Child. wait_until() and
 * kill_and_reap() both build on try_wait(), which reaps. Once a status has come back, the pid is
 * free for the system to reuse and must not be waited for or killed again.
 */
#include "common/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace qv {
namespace {

struct Pipe {
    Fd read, write;
};

// Both ends are close-on-exec, so a child started meanwhile by another thread does not keep them
// open. The copies dup2 makes in our own child lose that flag and survive the exec.
Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define QV_SPAWN_CLOSEFROM 1
#endif

// Closes, in the child, every descriptor above its standard three once they are routed: it must
// not hold what we inherited or opened without close-on-exec (a pipe of our own parent's would
// otherwise stay open in every helper, and its reader would never see its end).
int close_the_rest(posix_spawn_file_actions_t* actions) {
#ifdef QV_SPAWN_CLOSEFROM
    // The child closes them with close_range(2), or by walking /proc/self/fd where the kernel
    // has no close_range.
    return posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
    // One close for each descriptor open now without close-on-exec, listed from /proc/self/fd
    // (/dev/fd elsewhere), or found among all numbers up to the limit when they cannot be
    // listed. Whatever this program opens meanwhile is close-on-exec.
    auto close_if_inherited = [actions](long fd) {
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC)) return 0;
        return posix_spawn_file_actions_addclose(actions, static_cast<int>(fd));
    };
    // The first listing that opens settles the matter; the walk over numbers below runs only when
    // neither does.
    for (const char* listing : {"/proc/self/fd", "/dev/fd"}) {
        DIR* dir = ::opendir(listing);
        if (!dir) continue;
        int rc = 0;
        while (const dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            long fd = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != '\0' || fd < 3) continue;
            rc = close_if_inherited(fd);
            if (rc != 0) break;
        }
        ::closedir(dir);
        return rc;
    }
    rlimit limit{};
    long highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<long>(limit.rlim_cur)
                       : ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < highest; ++fd) {
        if (int rc = close_if_inherited(fd)) return rc;
    }
    return 0;
#endif
}

// An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
int decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

Result<Child> spawn(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return errc::invalid_data;
    Child child;
    Pipe in, out, err;
    if (options.in == Stream::pipe) {
        auto p = make_pipe();
        if (!p) return p.error();
        in = std::move(*p);
    }
    if (options.out == Stream::pipe) {
        auto p = make_pipe();
        if (!p) return p.error();
        out = std::move(*p);
    }
    if (options.err == Stream::pipe) {
        auto p = make_pipe();
        if (!p) return p.error();
        err = std::move(*p);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    auto route = [&](Stream s, int target, const Pipe& p, bool child_reads) {
        switch (s) {
            case Stream::pipe:
                posix_spawn_file_actions_adddup2(
                    &actions, child_reads ? p.read.get() : p.write.get(), target);
                break;
            case Stream::null:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                 child_reads ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stream::inherit:
                break;
        }
    };
    route(options.in, 0, in, true);
    route(options.out, 1, out, false);
    route(options.err, 2, err, false);
    // File actions run in the order they were added, so this must follow the three routes: closing
    // first would take away the pipe ends they copy from.
    if (int rc = close_the_rest(&actions)) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        return std::error_code(rc, std::system_category());
    }

    // Ignored signals and the signal mask both survive an exec. The child therefore gets the
    // default SIGPIPE action and an empty mask, whatever the calling thread has blocked.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        // The '=' must come right after the name, so setting PATH replaces "PATH=/bin" but leaves
        // "PATHEXT=x" alone.
        for (const auto& [name, value] : options.env) {
            if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                entry[name.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) env_store.emplace_back(entry);
    }
    for (const auto& [name, value] : options.env) env_store.push_back(name + "=" + value);
    // Pointers are taken only once env_store is complete, since a growing vector moves its
    // strings. Both stores must live until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<char*> args;
    std::vector<std::string> arg_store(argv);
    for (auto& a : arg_store) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the return value, not in errno. No PATH search is made for args[0].
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::error_code(rc, std::system_category());

    // Only the parent's ends move out. The child's ends close as the Pipe objects go at return, so
    // a reader of child.out can see its end once no other process holds the write side.
    child.pid = pid;
    child.in = std::move(in.write);
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    return child;
}

// An empty result means the child still runs. A pid that cannot be waited for gives -1, which is a
// value, so wait_until() ends on it instead of looping to its deadline.
std::optional<int> try_wait(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) return decode(status);
    if (r < 0) return -1;  // not our child (already reaped)
    return std::nullopt;
}

Result<int> wait_until(pid_t pid, Instant deadline) {
    // The pauses grow 1, 2, 4, 8, 16 ms and then stay at 16, so a short-lived child is noticed
    // quickly and the deadline can be overshot by about one pause. The status is looked at before
    // the clock, so even a past deadline gets one check.
    auto pause = milliseconds(1);
    for (;;) {
        if (auto st = try_wait(pid)) return *st;
        if (Clock::now() >= deadline) return errc::timed_out;
        std::this_thread::sleep_for(pause);
        if (pause < milliseconds(10)) pause *= 2;
    }
}

void kill_and_reap(pid_t pid) {
    // kill() takes zero and negative numbers as process groups, or for -1 as every process it may
    // signal.
    if (pid <= 0) return;
    // A value also covers a pid that is not our child, so no signal goes to a stranger that has
    // taken over the number.
    if (try_wait(pid)) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<std::string> executable_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return last_error();
    // readlink writes no terminating null, so the length has to come from its result.
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return errc::invalid_data;
    // "/usr/bin/app" gives "/usr/bin"; "/app" keeps its slash and gives "/".
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace qv
