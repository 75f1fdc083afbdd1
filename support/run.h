// The command runner of the host agent: runs one tool with LC_ALL=C, standard input from the
// null device and standard error discarded, and gives its trimmed output or its exit status.
// Every run has a fixed time limit after which the tool is killed and reaped. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"

namespace qv::support {

inline constexpr Duration kToolLimit = std::chrono::seconds(30);

// The tool's standard output decoded as UTF-8 with replacement and trimmed, when it could be
// started and exited with status 0 within the limit; otherwise nothing.
std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args,
                               Duration limit = kToolLimit);

// The tool's exit status (output discarded), or nothing when it could not be started or did not
// end within the limit.
std::optional<int> exit_status(const std::string& program, const std::vector<std::string>& args,
                               Duration limit = kToolLimit);

}  // namespace qv::support
