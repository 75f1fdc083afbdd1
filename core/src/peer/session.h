// peer::session: the session loop between two computers, on the connection thread once a channel
// stands. Sends what the command surface queued (one message per round), keeps the link alive with
// "PING" every 3 s, ends after 15 s of silence or once its length (15 minutes, more once extended)
// is over, answers requests through detached request workers, stores the results of this computer's
// own requests and carries the desktop traffic of the screen session. The only user of the channel;
// it locks the peer state for short stretches only, never across a channel read or write. The state
// it works on and its clock are parameters (the connection thread passes the process-wide record
// and the peer link's clock), so a test steps its rounds on its own thread with a clock of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/i18n.h"
#include "common/random.h"
#include "common/result.h"
#include "core/src/channel/channel.h"
#include "core/src/peer/state.h"

namespace qv::peer {

// Limits of a session.
inline constexpr std::chrono::seconds kSilenceLimit{15};  // without a message from the other side
inline constexpr std::chrono::seconds kPingInterval{3};   // "PING" at least this often
// How long one round waits for a message: briefly while a desktop session has frames to carry
// (and less when that session has something to send before then).
inline constexpr std::chrono::milliseconds kDesktopRound{15};
inline constexpr std::chrono::milliseconds kIdleRound{120};

inline constexpr const char* kRelaySessionText =
    N_("Relay principale · sessione cifrata di 15 minuti");
inline constexpr const char* kDirectSessionText = N_("Diretto · sessione cifrata di 15 minuti");

enum class Route { direct, relay };

// Protocol 2: how a session whose link went away finds the other computer again, keyed by the
// secret both sides made at its start (the resumption room and channel key come from it). It
// blocks until a fresh channel stands or it gives up; an empty Resumer: the session cannot
// resume. The loop resumes when its channel fails or the other side has been silent this long.
using Resumer = std::function<qv::Result<channel::Channel>(const channel::Key& secret)>;
inline constexpr std::chrono::seconds kResumeSilence{6};

// One session, stepped a round at a time on the caller's thread.
class SessionLoop {
  public:
    virtual ~SessionLoop() = default;
    // Marks the session started: the invite is spent and the status names the route. False when
    // the generation has changed meanwhile; the session does not start then.
    virtual bool begin(Route route) = 0;
    // One round: the time limits and the expiry of results and requests, at most one queued
    // message sent, a turn of the desktop session, "PING" when due, then a wait of kDesktopRound
    // (with a desktop session, cut short when it has something to send) or kIdleRound for one
    // message, which is taken and acted on. False
    // when the session ends without error.
    virtual qv::Result<bool> round() = 0;
};

// The session of `generation` on `channel`, working on `record` and timed by `clock` (it starts
// at the clock's present reading). `record` must outlive the request workers the session starts,
// as the process-wide one does. Dropping the loop closes the channel.
// In protocol 2 the loop first announces this computer's capabilities and keeps the other's;
// with a Resumer, and when the other side offers it too, the session survives a lost link.
std::unique_ptr<SessionLoop> session_loop(qv::u128 generation, channel::Channel channel,
                                          Record& record, Now clock, int protocol = 1,
                                          Resumer resumer = {});

// Runs a session loop until it ends: success for the time limits and a changed generation,
// unexpected_eof when the other side closed, invalid_data for a protocol error, or the channel's
// own error. Closes the channel when it returns.
qv::Result<void> session(qv::u128 generation, channel::Channel channel, Route route, Record& record,
                         Now clock, int protocol = 1, Resumer resumer = {});

}  // namespace qv::peer
