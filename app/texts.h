// The desktop app's fixed texts, in the system's Italian style (middle dot, ellipsis, typographic
// apostrophe). Everything the window shows that is not a text of QVCore itself lives here.
#pragma once

#include <string_view>

#include "common/requests.h"

namespace qv::app {

inline constexpr std::string_view kTitle = "Quorvane";
inline constexpr std::string_view kAppId = "it.quorvane.Quorvane";

// Told on standard error when there is no window to show them in.
inline constexpr std::string_view kNoDisplay =
    "Quorvane: nessuno schermo disponibile (DISPLAY o WAYLAND_DISPLAY).\n";
inline constexpr std::string_view kNoFolder = "Quorvane: cartella del programma non trovata.\n";

// Pages.
inline constexpr std::string_view kCustomerPage = "Ricevi assistenza";
inline constexpr std::string_view kTechnicianPage = "Assisti un cliente";
inline constexpr std::string_view kPhonePage = "Telefono";

// The session program.
inline constexpr std::string_view kStarting = "Avvio di Quorvane…";
inline constexpr std::string_view kStartFailed =
    "Quorvane non è partito: un’altra sessione di Quorvane è già aperta su questo computer, "
    "oppure le sue porte sono occupate. Chiudi l’altra sessione e premi «Riprova».";
inline constexpr std::string_view kStartNoSpace =
    "Quorvane non è partito: il disco è pieno. Libera spazio (nella cartella personale o sul "
    "disco di sistema) e premi «Riprova».";
inline constexpr std::string_view kStartFailedOther =
    "Quorvane non è partito su questo computer. Premi «Riprova»; se non parte ancora, esci e "
    "rientra nella sessione del computer.";
inline constexpr std::string_view kCoreEnded =
    "La sessione di Quorvane si è chiusa da sola. Premi «Riavvia» per ripartire.";
inline constexpr std::string_view kRetry = "Riprova";
inline constexpr std::string_view kRestart = "Riavvia";

// The phone's PIN used up by wrong tries.
inline constexpr std::string_view kPinSpent =
    "Questo PIN non vale più: è stato provato troppe volte con cifre sbagliate. Premi «Nuovo "
    "codice» e inserisci sul telefono il nuovo PIN.";
inline constexpr std::string_view kNewPin = "Nuovo codice";
inline constexpr std::string_view kNamePinSpent = "PIN esaurito";

// Files, on both pages while a session of the second forms runs.
inline constexpr std::string_view kSendFile = "Invia un file…";
inline constexpr std::string_view kCancelFile = "Annulla il trasferimento";
inline constexpr std::string_view kOpenFolder = "Apri cartella";
inline constexpr std::string_view kChooseFiles = "Quorvane · Scegli i file da inviare";
inline constexpr std::string_view kChooseButton = "Invia";
inline constexpr std::string_view kChooseCancel = "Annulla";
inline constexpr std::string_view kDropHint = "Puoi anche trascinare i file su questa finestra.";
inline constexpr std::string_view kFileNotSent =
    "Il file non può essere inviato: scegli un file normale che puoi leggere (al massimo 8 "
    "trasferimenti insieme).";
inline constexpr std::string_view kFileOffline = "Il file non è partito: nessuna sessione aperta.";
inline constexpr std::string_view kNameFile = "Trasferimento";
inline constexpr std::string_view kNameFileNotice = "Avviso sui file";

// Customer side.
inline constexpr std::string_view kCustomerIntro =
    "Per farti aiutare da un tecnico, premi «Crea invito»: comparirà un codice di 13 cifre. "
    "Dettalo al tecnico (per esempio al telefono), oppure premi «Copia» e mandagli l’invito "
    "completo in chat o per e-mail: con quello si collega a questo computer, e ogni sua "
    "richiesta ti verrà mostrata prima.";
inline constexpr std::string_view kCreateInvite = "Crea invito";
inline constexpr std::string_view kCreateDirect = "Invito diretto (stessa rete)";
// The relay settings.
inline constexpr std::string_view kRelayButton = "Relay…";
inline constexpr std::string_view kRelayTitle = "Relay di Quorvane";
inline constexpr std::string_view kRelayPrompt =
    "Il relay dove questo computer offre i codici e gli inviti, e dove si incontra un codice "
    "scritto qui. Indirizzo e porta: 192.168.1.10:39390, [2001:db8::7]:39390 oppure "
    "relay.esempio.it:39390. Vale dal prossimo invito.";
inline constexpr std::string_view kRelayEntryName = "Indirizzo del relay";
inline constexpr std::string_view kRelayProblemName = "Problema del relay";
inline constexpr std::string_view kRelayInvalid =
    "Indirizzo non valido: scrivi indirizzo:porta, [IPv6]:porta o nome:porta, con una porta da "
    "1024 in su.";
inline constexpr std::string_view kRelayOverridden =
    "Attenzione: la variabile QUORVANE_RELAY di questa sessione ha la precedenza finché è "
    "impostata.";
inline constexpr std::string_view kRelayNotSaved =
    "Impostazione non salvata: la cartella ~/.config/quorvane non si può scrivere.";
inline constexpr std::string_view kSave = "Salva";
inline constexpr std::string_view kCancel = "Annulla";
inline constexpr std::string_view kRelaySaved = "Relay salvato · vale dal prossimo invito: ";
inline constexpr std::string_view kCodeCaption = "Codice da dettare al tecnico:";
inline constexpr std::string_view kInviteCaption = "Invito da copiare e mandare al tecnico:";
inline constexpr std::string_view kCopy = "Copia";
inline constexpr std::string_view kCopied = "Invito copiato · incollalo nel messaggio al tecnico";
inline constexpr std::string_view kEnd = "Termina";
inline constexpr std::string_view kValidityPrefix = "Valido ancora ";
inline constexpr std::string_view kInviteExpired = "Invito scaduto · creane uno nuovo";
// Told when the code on offer was tried with other digits (QVCore then withdraws the offer).
inline constexpr std::string_view kWrongCodeNotice =
    "Il codice è stato provato con cifre sbagliate e per sicurezza l’invito non vale più. Premi "
    "«Crea invito» e detta al tecnico il nuovo codice.";
// The relay did not answer when an invite was to be made there (or a code met).
inline constexpr std::string_view kRelayDown =
    "Il relay di Quorvane non risponde, quindi non è stato possibile creare l’invito. Controlla "
    "la connessione a Internet e l’indirizzo in «Relay…», poi riprova.";
inline constexpr std::string_view kRelayDownJoin =
    "Il relay di Quorvane non risponde, quindi il codice non si può raggiungere. Controlla la "
    "connessione a Internet e l’indirizzo in «Relay…» (pagina «Ricevi assistenza»), poi riprova.";
inline constexpr std::string_view kCustomerConnected =
    "Il tecnico è collegato. Ogni sua richiesta ti verrà mostrata e potrai accettarla o "
    "rifiutarla.";

// Technician side.
inline constexpr std::string_view kTechnicianIntro =
    "Scrivi qui il codice che ti detta il cliente, oppure incolla l’invito che ti ha mandato, e "
    "premi «Collegati».";
inline constexpr std::string_view kInvitePlaceholder = "Codice di 13 cifre oppure invito QV…";
inline constexpr std::string_view kConnect = "Collegati";
inline constexpr std::string_view kActionCheck = requests::kTable[0].label;
inline constexpr std::string_view kActionSummary = requests::kTable[1].label;
inline constexpr std::string_view kActionPower = requests::kTable[2].label;
inline constexpr std::string_view kActionPrint = requests::kTable[3].label;
inline constexpr std::string_view kActionView = requests::kTable[4].label;
inline constexpr std::string_view kActionControl = requests::kTable[5].label;
inline constexpr std::string_view kActionEndScreen = "Termina desktop";
inline constexpr std::string_view kActionStop = "Disconnetti";
inline constexpr std::string_view kWaitingAnswer = "Richiesta inviata · in attesa del cliente…";
inline constexpr std::string_view kNoResult = "Nessun esito ancora.";
inline constexpr std::string_view kAsCustomer =
    "Questo computer è collegato come cliente: le richieste partono dal computer del tecnico.";

// Readable results.
inline constexpr std::string_view kCheckOk = "Collegamento verificato · l’altro computer risponde";
inline constexpr std::string_view kSummaryHeading = "Riepilogo di sistema del cliente:\n";
// The first fact of a summary from an answer that may not name the customer's own system: its
// version alone.
inline constexpr std::string_view kSummaryVersion = "versione del sistema ";
// The third fact of a summary, named: the processor load beside the memory size (macOS, Linux),
// the battery beside the free memory (Windows).
inline constexpr std::string_view kSummaryLoad = "carico del processore ";
inline constexpr std::string_view kSummaryBattery = "batteria ";
inline constexpr std::string_view kPowerCpu = "Consumo della CPU del cliente: ";
inline constexpr std::string_view kBattery = "Batteria del cliente: ";
inline constexpr std::string_view kAcOnly =
    "Il computer del cliente è alimentato dalla rete elettrica e non ha batteria.";
inline constexpr std::string_view kPrintStarted =
    "Servizio di stampa avviato sul computer del cliente.";
inline constexpr std::string_view kNoOutcome =
    "Nessun esito: la richiesta è scaduta o la sessione è cambiata. Verifica sul computer del "
    "cliente e riprova.";
inline constexpr std::string_view kDesktopRequested =
    "Richiesta del desktop inviata · il cliente deve accettarla sul suo schermo.";
inline constexpr std::string_view kDisconnected = "Disconnesso.";
// After the status in the session's last two minutes, before the time left (minutes:seconds).
inline constexpr std::string_view kSessionEndingPrefix = " · la sessione si chiude fra ";
inline constexpr std::string_view kScreenEnded = "Desktop terminato.";
// Extending a session of the second forms in its last two minutes.
inline constexpr std::string_view kExtend = "Prolunga di 15 minuti";
inline constexpr std::string_view kAskExtend = "Chiedi 15 minuti in più";
inline constexpr std::string_view kExtendAsked =
    "Il tecnico chiede altri 15 minuti di sessione. Se sei d’accordo, premi «Prolunga di 15 "
    "minuti».";
inline constexpr std::string_view kExtendAskSent =
    "Richiesta inviata · il cliente può prolungare la sessione dal suo schermo.";
inline constexpr std::string_view kExtendedCustomer = "Sessione prolungata di 15 minuti.";
inline constexpr std::string_view kExtendedTechnician =
    "Il cliente ha prolungato la sessione di 15 minuti.";
inline constexpr std::string_view kExtendTooLate =
    "La sessione non si può più prolungare: è quasi finita o è già stata prolungata tre volte.";

// One sentence per failure word: what happened and what to do.
inline constexpr std::string_view kBusy =
    "C’è già un’operazione in corso. Attendi che finisca, poi riprova.";
inline constexpr std::string_view kOffline =
    "Nessun computer collegato. Collegati di nuovo con un invito valido.";
inline constexpr std::string_view kInvalid =
    "Codice o invito non valido. Controlla le cifre del codice, oppure di aver copiato l’invito "
    "per intero, da «QV» fino alla fine, e riprova.";
inline constexpr std::string_view kNoRoute =
    "Nessuna rete disponibile per l’invito. Controlla la connessione e riprova.";
inline constexpr std::string_view kDenied = "Il cliente ha rifiutato la richiesta.";
inline constexpr std::string_view kCancelled =
    "La richiesta è stata annullata prima della conferma. Riprova quando il cliente è pronto.";
inline constexpr std::string_view kUnavailable =
    "Sul computer del cliente questa operazione non è disponibile ora. Riprova più tardi.";
inline constexpr std::string_view kUnverified =
    "Non è stato possibile confermare l’esito sul computer del cliente. Verificalo con il cliente.";
inline constexpr std::string_view kAuthFailed =
    "L’autorizzazione da amministratore non è riuscita sul computer del cliente. Riprova.";
inline constexpr std::string_view kCommandFailed =
    "L’operazione non è riuscita sul computer del cliente. Riprova o verifica con il cliente.";
inline constexpr std::string_view kStateChanged =
    "Il servizio è cambiato mentre il cliente confermava: non è stato fatto nulla. Riprova.";
inline constexpr std::string_view kAlreadyRunning =
    "Il servizio di stampa era già attivo sul computer del cliente: non serve avviarlo.";
inline constexpr std::string_view kDeniedOrLate =
    "Il cliente ha rifiutato la richiesta oppure non ha confermato in tempo. Riprova quando è "
    "pronto.";
inline constexpr std::string_view kNotConfirmed =
    "Il cliente non ha confermato in tempo. Riprova quando è pronto.";
// UNSUPPORTED: the other computer does not offer the request; in general, then for each one.
inline constexpr std::string_view kUnsupported = "L’altro computer non supporta questa richiesta.";
inline constexpr std::string_view kUnsupportedCheck =
    "L’altro computer non supporta la verifica del collegamento.";
inline constexpr std::string_view kUnsupportedSummary =
    "L’altro computer non supporta il riepilogo di sistema.";
// POWER answered UNAVAILABLE: the customer's computer gave no reading at all.
inline constexpr std::string_view kPowerUnavailable =
    "Il computer del cliente non ha fornito una lettura del consumo energetico: di solito non ha "
    "un contatore di energia leggibile, e riprovare non serve.";
inline constexpr std::string_view kUnsupportedPower =
    "L’altro computer non supporta la lettura del consumo energetico (per esempio perché non ha "
    "un contatore di energia leggibile): non serve riprovare.";
inline constexpr std::string_view kUnsupportedPrint =
    "L’altro computer non supporta l’avvio del servizio di stampa.";
inline constexpr std::string_view kUnsupportedView =
    "L’altro computer non supporta la visione dello schermo.";
inline constexpr std::string_view kUnsupportedControl =
    "L’altro computer non supporta il controllo dello schermo.";
inline constexpr std::string_view kNotAnswering =
    "Quorvane non risponde su questo computer. Attendi qualche secondo e riprova.";

// Phone bridge.
inline constexpr std::string_view kPhoneIntro =
    "Collega il telefono con il cavo USB (adb reverse tcp:39381 tcp:39381),\napri sul telefono "
    "http://127.0.0.1:39381/ e inserisci questo codice:";
inline constexpr std::string_view kPhonePaired = "Telefono collegato";
inline constexpr std::string_view kPhoneNotPaired = "Nessun telefono collegato";
inline constexpr std::string_view kSharingNone = "Nessuna condivisione in corso";
inline constexpr std::string_view kSharingMonitor = "Condivisione in corso · schermo intero";
inline constexpr std::string_view kSharingBrowser = "Condivisione in corso · scheda del browser";
inline constexpr std::string_view kSeenPrefix = "Ultima immagine confermata dal telefono: n. ";
inline constexpr std::string_view kSeenNone = "Il telefono non ha ancora ricevuto immagini";
inline constexpr std::string_view kPhoneUnavailable =
    "Il codice per il telefono comparirà appena Quorvane sarà attivo.";
inline constexpr std::string_view kClaimHeading = "Richiesta di condivisione dalla pagina del PC";
inline constexpr std::string_view kClaimMonitor = "schermo intero";
inline constexpr std::string_view kClaimBrowser = "scheda del browser";
inline constexpr std::string_view kClaimManual = "con controllo dal telefono";
inline constexpr std::string_view kClaimView = "sola visione";
inline constexpr std::string_view kClaimAdvice =
    "Approva solo se la pagina del PC mostra lo stesso codice.";
inline constexpr std::string_view kApprove = "Approva";
inline constexpr std::string_view kPhoneStop = "Termina e cambia codice";

// Accessible names of the labels whose text is a value (read by assistive technologies).
inline constexpr std::string_view kNameStatus = "Stato";
inline constexpr std::string_view kNameNotice = "Avviso";
inline constexpr std::string_view kNameCode = "Codice";
inline constexpr std::string_view kNameInvite = "Invito";
inline constexpr std::string_view kNameValidity = "Validità";
inline constexpr std::string_view kNameCustomerNotice = "Avviso cliente";
inline constexpr std::string_view kNameTechnicianNotice = "Avviso tecnico";
inline constexpr std::string_view kNameResult = "Esito";
inline constexpr std::string_view kNameScreenStatus = "Stato desktop";
inline constexpr std::string_view kNameEntry = "Codice o invito del cliente";
inline constexpr std::string_view kNamePin = "PIN";
inline constexpr std::string_view kNamePhone = "Telefono";
inline constexpr std::string_view kNameSharing = "Condivisione";
inline constexpr std::string_view kNameSeen = "Immagine confermata";
inline constexpr std::string_view kNameClaimCode = "Codice di confronto";
inline constexpr std::string_view kNameClaimDetails = "Dettagli richiesta";

}  // namespace qv::app
