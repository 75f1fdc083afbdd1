// attended::request: carries out a request from the other computer ("SUMMARY", "POWER", "PRINT")
// through the host agent QVSupport, which asks the local user's consent. Runs on a request worker
// thread and blocks until the agent has answered and ended (the user may take their time); gives
// the agent's answer line, or "UNAVAILABLE" for every failure. Locks the peer state only inside
// peer::alive.
#pragma once

#include <string>
#include <string_view>

#include "common/random.h"

namespace qv::attended {

inline constexpr const char* kAgentPath = "../Helpers/QVSupport.app/Contents/MacOS/QVSupport";
inline constexpr size_t kMaxAnswerLine = 512;

std::string request(std::string_view word, qv::u128 generation);

}  // namespace qv::attended
