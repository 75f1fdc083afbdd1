// The privileged runner: one fixed argument vector per action, run through pkexec, so that
// only root-owned system programs run as root. POWER samples the powercap (RAPL) package
// energy counters one second apart and prints "CPU Power: N mW"; PRINT starts CUPS once.
// pkexec's dismissal (126) is "DENIED", its authorization failures (127) "AUTH_FAILED", any
// other failure "COMMAND_FAILED". Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/powercap.h"

namespace qv::consent {

enum class Privileged { power, print };

// The shell script of the power sample; its one argument is the powercap folder.
extern const std::string_view kPowerScript;
inline constexpr std::string_view kPowercapRoot = powercap::kRoot;

std::vector<std::string> privileged_argv(Privileged action);

// The first line of the power sample's output that begins with "CPU Power:", blanks and tabs
// trimmed, or "UNAVAILABLE".
std::string power_line(std::string_view output);

// The result line from pkexec's exit status (nothing: it could not be started) and output.
std::string privileged_result(Privileged action, std::optional<int> status,
                              std::string_view output);

// Runs the action and gives its result line.
std::string run_privileged(Privileged action);

}  // namespace qv::consent
