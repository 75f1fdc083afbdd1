// The consent helper's fixed texts and words, spelled as the customer and QVSupport see them.
#pragma once

#include <array>
#include <string_view>

#include "common/consent_words.h"
#include "common/i18n.h"
#include "common/requests.h"

namespace qv::consent {

inline constexpr std::string_view kTitle = N_("Quorvane \u00B7 Richiesta del tecnico");
inline constexpr std::string_view kNote =
    N_("Autorizzazione valida per una sola operazione. Il risultato sar\u00E0 inviato solo al "
       "tecnico collegato.");
// Under the texts while the dialog waits; the time left (minutes:seconds) goes between them.
inline constexpr std::string_view kCountdownBefore =
    N_("Senza risposta la richiesta si chiude fra ");
inline constexpr std::string_view kCountdownAfter = N_(" e non viene condiviso nulla.");
// A file the other computer offers ("Accetta"): its own title, note and countdown's end, since
// either side's user may be asked and what is at stake is a file saved, not something shared.
inline constexpr std::string_view kFileButton = N_("Accetta");
inline constexpr std::string_view kFileTitle = N_("Quorvane \u00B7 File in arrivo");
inline constexpr std::string_view kFileNote =
    N_("Il file viene salvato solo se premi \u00ABAccetta\u00BB; altrimenti non resta nulla su "
       "questo computer.");
inline constexpr std::string_view kFileCountdownAfter = N_(" e il file non viene salvato.");
inline constexpr std::string_view kRefuse = N_("Rifiuta");
// The buttons that approve: sharing a summary, a power reading, starting the print service, and
// accepting a file the other computer offers.
inline constexpr std::array<std::string_view, 4> kApproveTitles = {N_("Condividi"), N_("Misura"),
                                                                   N_("Avvia CUPS"), kFileButton};

// Response codes of the two buttons.
inline constexpr int kRefuseResponse = 1000;
inline constexpr int kApproveResponse = 1001;

inline constexpr std::string_view kYes = consent_words::kYes;
inline constexpr std::string_view kNo = consent_words::kNo;
inline constexpr std::string_view kTimedOut = consent_words::kTimedOut;

// Privileged runner: its arguments and result words.
inline constexpr std::string_view kPower = requests::kPower;
inline constexpr std::string_view kPrint = requests::kPrint;
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kDenied = "DENIED";
inline constexpr std::string_view kAuthFailed = "AUTH_FAILED";
inline constexpr std::string_view kCommandFailed = "COMMAND_FAILED";
inline constexpr std::string_view kUnavailable = "UNAVAILABLE";

}  // namespace qv::consent
