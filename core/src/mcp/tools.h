// The peer tools: seven fixed tools, each one command word of the running session program's
// command surface, sent through a local control client that the caller supplies. Pure apart
// from that client; one thread at a time per client.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "common/requests.h"
#include "common/result.h"

namespace qv::mcp {

// Sends one command word to the running session program and gives its reply text.
using Local = std::function<qv::Result<std::string>(std::string_view word)>;

struct Tool {
    std::string_view name;
    std::string_view description;
    bool read_only;
    std::string_view word;  // the command word sent for it
};

// In the order of "tools/list".
inline constexpr std::array<Tool, 7> tool_table{{
    {"peer_check", "Verifica il collegamento al computer abbinato. Leggi poi peer_result.", true,
     requests::kCheck},
    {"peer_summary", "Richiedi anteprima e consenso sul computer abbinato. Leggi poi peer_result.",
     false, requests::kSummary},
    {"peer_power",
     "Richiedi livello batteria Windows o campione CPU Mac autorizzato. Leggi poi peer_result.",
     false, requests::kPower},
    {"peer_print_start",
     "Solo su richiesta esplicita, proponi avvio del servizio di stampa. Possibile ripresa di "
     "lavori in attesa.",
     false, requests::kPrint},
    {"peer_result", "Leggi lo stato o l’ultimo esito della sessione attiva.", true, "RESULT"},
    {"peer_disconnect", "Chiudi la sessione. Le azioni già autorizzate possono essere in corso.",
     false, "STOP"},
    {"peer_code",
     "Offri un codice breve da dettare al tecnico per telefono, valido 3 minuti; segue l’invito "
     "lungo, da copiare.",
     false, "CODE"},
}};

// What the user's assistant is told when no session program answers on this computer.
inline constexpr std::string_view text_open_locally = "Apri Quorvane sul computer locale.";

struct Outcome {
    bool is_error;
    std::string text;
};

// Runs the tool `name` (without quotes) through `local`. An unknown name gives "INVALID" without
// sending anything; a failed client gives `text_open_locally`; otherwise the reply, flagged as an
// error when it is one of the refusal words or begins with "Apri ".
Outcome call(std::string_view name, const Local& local);

// Sends `word` through `local` and reads the reply as `call` does.
Outcome ask(const Local& local, std::string_view word);

// True when the reply text of the session program reports a failure.
bool is_error_reply(std::string_view reply);

}  // namespace qv::mcp
