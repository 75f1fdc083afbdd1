// peer::run: the body of one connection thread — obtains a channel for an invite (direct host
// listening, direct joiner connecting, relay host or joiner meeting in a room), runs the session
// on it, and leaves the final status text unless the generation has changed meanwhile. Detached;
// nobody joins it; it stops by itself when the peer state's generation changes.
#pragma once

#include <string>

#include "common/fd.h"
#include "common/random.h"
#include "core/src/channel/invite.h"
#include "core/src/peer/attempt.h"
#include "core/src/peer/session.h"

namespace qv::peer {

inline constexpr const char* kFailedText = "Invito scaduto, errato o indirizzo non raggiungibile";
inline constexpr const char* kClosedText = "Collegamento chiuso";
// The customer's code met a joiner that did not know it: the code is spent.
inline constexpr const char* kWrongCodeText = "Codice errato · crea un nuovo invito";

// What a host offers for a code invite: the code, a blank, and the long form beside it.
std::string code_offer_text(const channel::Invite& invite);

// `listener` is the direct host's bound listener (invalid otherwise).
void run(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side);

// Starts run on a detached thread.
void start(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side);

}  // namespace qv::peer
