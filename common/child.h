// Child processes: started with pipes, the default broken-pipe action restored (the parent may
// ignore the signal, and an ignored signal would stay ignored across exec) and no descriptor but
// their three standard ones, waited for with a deadline, killed and always reaped. A Child is
// owned by the thread that started it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/fd.h"
#include "common/result.h"

namespace qv {

enum class Stream { pipe, null, inherit };

struct ChildOptions {
    Stream in = Stream::pipe;
    Stream out = Stream::pipe;
    Stream err = Stream::inherit;
    // Variables set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Starts the child in a session of its own (detached from our terminal and process group).
    bool new_session = false;
};

struct Child {
    pid_t pid = -1;
    Fd in;   // the child's standard input, when piped
    Fd out;  // the child's standard output, when piped
    Fd err;  // the child's standard error, when piped
};

// Runs argv[0] (an absolute path) with argv. Fails when the program cannot be started.
Result<Child> spawn(const std::vector<std::string>& argv, const ChildOptions& options = {});

// The exit status if the child has ended (128 + signal number when killed), reaping it.
std::optional<int> try_wait(pid_t pid);
// Waits until `deadline`; timed_out if the child is still running then (it is not killed).
Result<int> wait_until(pid_t pid, Instant deadline);
// SIGKILL and reap. Harmless for a child already reaped by us.
void kill_and_reap(pid_t pid);

// Folder holding the running executable (from /proc/self/exe).
Result<std::string> executable_dir();

}  // namespace qv
