// The technician's requests: each word the technician's side sends and the customer's side
// serves, with what it takes there. One table, read by the peer link (which words travel as "Q "
// messages and how their answers are checked), the host agent (which words it serves and which
// need the administrator's go-ahead), the app (its buttons and which answers it polls) and the MCP
// server (which word a tool sends). Constants only.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "common/i18n.h"

namespace qv::requests {

// How an answer to the request is checked and stored by the technician's side.
enum class Answer { ready, summary, power, print, desktop };

struct Request {
    std::string_view word;   // the command word, and the word of its "Q " message
    bool consent;            // the customer is asked before anything is done
    bool elevation;          // after consent, runs with administrator rights (needs the go-ahead)
    bool polled;             // answered later: the technician's side reads it with RESULT
    Answer answer;           // how its answer is checked
    std::string_view label;  // what the technician's button says
};

inline constexpr std::array<Request, 6> kTable{{
    {"CHECK", false, false, true, Answer::ready, N_("Verifica collegamento")},
    {"SUMMARY", true, false, true, Answer::summary, N_("Riepilogo di sistema")},
    {"POWER", true, true, true, Answer::power, N_("Consumo energetico")},
    {"PRINT", true, true, true, Answer::print, N_("Avvia servizio di stampa")},
    {"VIEW", true, false, false, Answer::desktop, N_("Guarda lo schermo")},
    {"CONTROL", true, false, false, Answer::desktop, N_("Controlla lo schermo")},
}};

// The row of `word` (whole text, exact case), or nothing when it is no request.
constexpr std::optional<Request> find(std::string_view word) {
    for (const Request& r : kTable) {
        if (r.word == word) return r;
    }
    return std::nullopt;
}

// The words that travel to the other computer as "Q " messages: the polled ones.
constexpr bool polled(std::string_view word) {
    auto r = find(word);
    return r && r->polled;
}

inline constexpr std::string_view kCheck = kTable[0].word;
inline constexpr std::string_view kSummary = kTable[1].word;
inline constexpr std::string_view kPower = kTable[2].word;
inline constexpr std::string_view kPrint = kTable[3].word;
inline constexpr std::string_view kView = kTable[4].word;
inline constexpr std::string_view kControl = kTable[5].word;

}  // namespace qv::requests
