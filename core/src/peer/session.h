// peer::session: the session loop between two computers, on the connection thread once a channel
// stands. Sends what the command surface queued (one message per round), keeps the link alive with
// "PING" every 3 s, ends after 15 s of silence or 15 minutes in all, answers requests through
// detached request workers, stores the results of this computer's own requests and carries the
// desktop traffic of the screen session. The only user of the channel; it locks the peer state for
// short stretches only, never across a channel read or write.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/random.h"
#include "common/result.h"
#include "core/src/channel/channel.h"

namespace qv::peer {

// Limits of a session.
inline constexpr std::chrono::seconds kSessionLimit{900};  // the whole session, 15 minutes
inline constexpr std::chrono::seconds kSilenceLimit{15};   // without a message from the other side
inline constexpr std::chrono::seconds kPingInterval{3};    // "PING" at least this often
// How long one round waits for a message: briefly while a desktop session has frames to carry.
inline constexpr std::chrono::milliseconds kDesktopRound{15};
inline constexpr std::chrono::milliseconds kIdleRound{120};

inline constexpr const char* kRelaySessionText = "Relay principale · sessione cifrata di 15 minuti";
inline constexpr const char* kDirectSessionText = "Diretto · sessione cifrata di 15 minuti";

enum class Route { direct, relay };

// Runs the session of `generation` on `channel` until it ends: success for the time limits and a
// changed generation, unexpected_eof when the other side closed, invalid_data for a protocol
// error, or the channel's own error. Closes the channel when it returns.
qv::Result<void> session(qv::u128 generation, channel::Channel channel, Route route,
                         qv::Instant start);

}  // namespace qv::peer
