// The host agent's fixed words and texts: answer words exchanged with QVCore and the window
// instance, and the consent texts and button titles the customer sees. Constants only.
#pragma once

#include <string_view>

#include "common/consent_words.h"
#include "common/i18n.h"
#include "common/requests.h"

namespace qv::support {

inline constexpr std::string_view kReady = "READY 1.5.0";
inline constexpr std::string_view kInvalid = "INVALID";
inline constexpr std::string_view kApproved = "APPROVED";
inline constexpr std::string_view kContinue = "CONTINUE";
inline constexpr std::string_view kPrintStarted = "PRINT_STARTED";
inline constexpr std::string_view kAlreadyRunning = "ALREADY_RUNNING";
inline constexpr std::string_view kStateChanged = "STATE_CHANGED";
inline constexpr std::string_view kDenied = "DENIED";
// The customer let the consent dialog's time run out.
inline constexpr std::string_view kNotConfirmed = "NOT_CONFIRMED";
inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kUnavailable = "UNAVAILABLE";
inline constexpr std::string_view kUnverified = "UNVERIFIED";
inline constexpr std::string_view kAuthFailed = "AUTH_FAILED";
inline constexpr std::string_view kCommandFailed = "COMMAND_FAILED";

// Request words.
inline constexpr std::string_view kCheck = requests::kCheck;
inline constexpr std::string_view kSummary = requests::kSummary;
inline constexpr std::string_view kPower = requests::kPower;
inline constexpr std::string_view kPrint = requests::kPrint;

// Lines of the consent helper.
inline constexpr std::string_view kYes = consent_words::kYes;
inline constexpr std::string_view kOk = "OK";

// Consent texts and button titles. The elevated actions' texts name the system's own
// administrator prompt: macOS's authorization, and on Linux polkit's password prompt (pkexec).
inline constexpr std::string_view kSummaryButton = "Condividi";
inline constexpr std::string_view kSummaryLead =
    N_("Il tecnico collegato chiede un riepilogo di questo computer:");
inline constexpr std::string_view kSummaryQuestion = N_("Condividerlo con il tecnico?");
inline constexpr std::string_view kPrintText =
    N_("Avviare una volta il servizio di stampa CUPS? Può riprendere lavori in attesa. Nessuna "
       "cancellazione, riattivazione permanente o riavvio forzato. macOS chiederà il consenso.");
inline constexpr std::string_view kPrintButton = "Avvia CUPS";
inline constexpr std::string_view kPowerText =
    N_("Misurare la potenza stimata della CPU per 1 secondo? Richiede autorizzazione macOS. Verrà "
       "trasmesso solo il valore in milliwatt.");
inline constexpr std::string_view kPowerButton = "Misura";
inline constexpr std::string_view kPrintTextLinux = N_(
    "Avviare una volta il servizio di stampa CUPS? Può riprendere lavori in attesa. Nessuna "
    "cancellazione, riattivazione permanente o riavvio forzato. Linux chiederà poi la password di "
    "amministratore.");
inline constexpr std::string_view kPowerTextLinux =
    N_("Misurare la potenza stimata della CPU per 1 secondo? Linux chiederà poi la password di "
       "amministratore. Verrà trasmesso solo il valore in milliwatt.");

// CUPS state texts in the summary, by code.
inline constexpr std::string_view kCupsUnknown = N_("non determinato");
inline constexpr std::string_view kCupsRunning = N_("attivo");
inline constexpr std::string_view kCupsOnDemand = N_("inattivo su richiesta");

}  // namespace qv::support
