/*
 * Starts a tool as a child process and waits for it under one deadline. Both entry points share
 * the start step and differ in whether standard output is piped back or dropped. Either way a
 * child that overruns is killed and reaped before the call returns.
 */
#include "support/run.h"

#include <unistd.h>

#include <cerrno>

#include "common/child.h"
#include "common/lines.h"
#include "common/utf8.h"
#include "support/scan.h"

namespace qv::support {
namespace {

Result<Child> start(const std::string& program, const std::vector<std::string>& args, Stream out) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.in = Stream::null;
    options.out = out;
    options.err = Stream::null;
    options.env = {{"LC_ALL", "C"}};
    return spawn(argv, options);
}

}  // namespace

std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args,
                               Duration limit) {
    auto child = start(program, args, Stream::pipe);
    if (!child) return std::nullopt;
    Instant deadline = now() + limit;
    std::string bytes;
    for (;;) {
        // The deadline covers reading and the wait for exit together, so slow output leaves less
        // time for the exit.
        if (!wait_readable(child->out.get(), deadline)) {
            kill_and_reap(child->pid);
            return std::nullopt;
        }
        char chunk[4096];
        ssize_t n = ::read(child->out.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of input and a read error both end the loop; the exit status then decides.
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    // A tool can close its output and still run on, so the exit needs its own wait.
    auto status = wait_until(child->pid, deadline);
    if (!status) {
        kill_and_reap(child->pid);
        return std::nullopt;
    }
    if (*status != 0) return std::nullopt;
    return std::string(utf8::trim(utf8::lossy(bytes)));
}

std::optional<int> exit_status(const std::string& program, const std::vector<std::string>& args,
                               Duration limit) {
    // With no pipe to fill, a tool with much output cannot block on it.
    auto child = start(program, args, Stream::null);
    if (!child) return std::nullopt;
    auto status = wait_until(child->pid, now() + limit);
    if (!status) {
        kill_and_reap(child->pid);
        return std::nullopt;
    }
    return *status;
}

}  // namespace qv::support
