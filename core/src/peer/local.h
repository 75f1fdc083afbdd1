// peer::local: the local control client. Sends one command to the running session program
// through the session file's loopback invite and returns its reply. Any thread; blocks for at
// most the connect time-out and the channel's frame deadlines.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace peer {

qv::Result<std::string> local(std::string_view text);

}  // namespace peer
