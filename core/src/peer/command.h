// The command surface of the peer link: peer::command takes one command text (a word, or "JOIN"
// with an invite) and gives one reply text; peer::view gives the front-end's invite and status
// texts. Both run on the caller's thread (front-end loop or local control thread), take the
// registered Link's mutex first and then the peer state's, and never wait for the network.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/i18n.h"

namespace qv::peer {

std::string command(std::string_view text);

// The session program is closing: a protocol-2 session is ended and given a moment to say its
// goodbye, so the other computer does not take the closed connection for a lost link.
void leave();

struct View {
    std::string invite;
    std::string status;
    std::string code;     // the state word of the status (common/status_codes.h)
    std::string files;    // the file transfer to show (transfer_field), or nothing
    std::string session;  // the session's time left and extensions (session_field), or nothing
};
View view();

inline constexpr const char* kEndedText = N_("Sessione terminata");
inline constexpr const char* kReadyText = N_("Pronto · crea o incolla un invito");
inline constexpr const char* kWaitingText = N_("In attesa di consenso o risposta…");
// While the session's link is being found again; the seconds left follow.
inline constexpr const char* kReconnectingText = N_("Connessione persa · riconnessione… ");

// The status while reconnecting, `left` the time until the session gives up.
std::string reconnecting_text(qv::Duration left);

}  // namespace qv::peer
