// QVCore --pair-local: reads one command line from standard input (at most 180 bytes), hands an
// accepted command to the running session program and prints its reply, or "OFFLINE" when none
// answers. Anything else is silent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::pair_local {

// The command to send for the bytes read, or nothing when they are refused.
std::optional<std::string> accept(std::string_view input);

void run();

}  // namespace qv::pair_local
