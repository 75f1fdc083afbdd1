// front_end::run: the front-end line loop on QVCore's main thread. Each command line from the
// front-end ("peer …", "stop", "approve CODE", anything else) is answered with exactly one status
// line of three tab-separated fields: bridge status, invite, peer status.
#pragma once

#include <string>
#include <string_view>

#include "common/i18n.h"
#include "common/result.h"
#include "core/src/bridge/link.h"

namespace qv::front_end {

inline constexpr const char* kCheckPrefix = N_("Controlla invito e sessione · ");

// Whether a status line carries the state word of its status as a fourth field, the file
// transfer to show as a fifth (peer::transfer_field, empty when there is none) and the phone
// PIN's state as a sixth (codes::kPinSpent or empty) and the session's time left and extensions
// as a seventh (peer::session_field, empty without a session), for a front-end that asked for
// them with codes::kArgument, or has the three fields alone.
enum class Fields { three, with_code };

// Runs one command line against the Link and the peer link; gives its status line (with "\n").
std::string handle(std::string_view line, bridge::Shared& link, Fields fields = Fields::three);

// Reads lines from `in` until end of input (success) or a read/write failure or a line that is
// not valid UTF-8 (error); writes one status line to `out` per line read.
qv::Result<void> run(int in, int out, bridge::Shared& link, Fields fields = Fields::three);

}  // namespace qv::front_end
