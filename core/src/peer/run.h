// peer::run: the body of one connection thread — obtains a channel for an invite (direct host
// listening, direct joiner connecting, relay host or joiner meeting in a room), runs the session
// on it, and leaves the final status text unless the generation has changed meanwhile. Detached;
// nobody joins it; it stops by itself when the peer state's generation changes.
#pragma once

#include <chrono>
#include <string>
#include <system_error>

#include "common/fd.h"
#include "common/i18n.h"
#include "common/random.h"
#include "core/src/channel/invite.h"
#include "core/src/peer/attempt.h"
#include "core/src/peer/session.h"

namespace qv::peer {

inline constexpr const char* kFailedText =
    N_("Invito scaduto, errato o indirizzo non raggiungibile");
inline constexpr const char* kClosedText = N_("Collegamento chiuso");
// An invite of the second forms whose relay could not be reached (the first forms keep
// kFailedText, with the state word telling the relay apart).
inline constexpr const char* kRelayDownText =
    N_("Relay non raggiungibile · controlla la rete o l’indirizzo del relay e riprova");
// The customer's code met a joiner that did not know it: the code is spent.
inline constexpr const char* kWrongCodeText = N_("Codice errato · crea un nuovo invito");

// A protocol-2 session whose link stayed away for kResumeWindow: on the customer's side, and on
// the technician's.
inline constexpr std::chrono::seconds kResumeWindow{120};
inline constexpr const char* kLostHostText = N_(
    "Rete assente da 2 minuti · sessione chiusa: controlla la connessione e crea un nuovo invito");
inline constexpr const char* kLostJoinerText =
    N_("Rete assente da 2 minuti · sessione chiusa: controlla la connessione e chiedi un nuovo "
       "invito");

// Whether `error`, the end of an attempt on a relay, means the relay itself could not be reached
// (refused, unreachable, no answer to the connection, a name that does not resolve).
bool relay_unreachable(const std::error_code& error);

// What a host offers for a code invite: the code, a blank, and the long form beside it.
std::string code_offer_text(const channel::Invite& invite);

// `listener` is the direct host's bound listener (invalid otherwise).
void run(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side);

// Starts run on a detached thread.
void start(qv::u128 generation, qv::Fd listener, channel::Invite invite, Side side);

}  // namespace qv::peer
