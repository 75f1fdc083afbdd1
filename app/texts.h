// The desktop app's fixed texts, in the system's Italian style (middle dot, ellipsis, typographic
// apostrophe). Everything the window shows that is not a text of QVCore itself lives here.
#pragma once

#include <string_view>

#include "common/i18n.h"
#include "common/requests.h"

namespace qv::app {

// N_ marks a literal for translation, as is usual with gettext, and the constant keeps the Italian
// text; sentences.cpp passes such constants to tr() when it needs the words. The name has no mark,
// so it is not offered for translation.
inline constexpr std::string_view kTitle = "Quorvane";
inline constexpr std::string_view kAppId = "it.quorvane.Quorvane";

// Told on standard error when there is no window to show them in.
inline constexpr std::string_view kNoDisplay =
    N_("Quorvane: nessuno schermo disponibile (DISPLAY o WAYLAND_DISPLAY).\n");
// Carries its own newline, as kNoDisplay does, because it is written to a stream and not set on a
// label. A translation has to keep it.
inline constexpr std::string_view kNoFolder = N_("Quorvane: cartella del programma non trovata.\n");

// Pages.
inline constexpr std::string_view kCustomerPage = N_("Ricevi assistenza");
inline constexpr std::string_view kTechnicianPage = N_("Assisti un cliente");
inline constexpr std::string_view kPhonePage = N_("Telefono");

// The session program.
inline constexpr std::string_view kStarting = N_("Avvio di Quorvane…");
// Gives the two causes the user can act on, another open session or occupied ports. A full disk
// has its own sentence, since closing a session would not help there.
inline constexpr std::string_view kStartFailed =
    N_("Quorvane non è partito: un’altra sessione di Quorvane è già aperta su questo computer, "
       "oppure le sue porte sono occupate. Chiudi l’altra sessione e premi «Riprova».");
inline constexpr std::string_view kStartNoSpace =
    N_("Quorvane non è partito: il disco è pieno. Libera spazio (nella cartella personale o sul "
       "disco di sistema) e premi «Riprova».");
inline constexpr std::string_view kStartFailedOther =
    N_("Quorvane non è partito su questo computer. Premi «Riprova»; se non parte ancora, esci e "
       "rientra nella sessione del computer.");
inline constexpr std::string_view kCoreEnded =
    N_("La sessione di Quorvane si è chiusa da sola. Premi «Riavvia» per ripartire.");
// Quoted as «Riprova» in the three start-up failure sentences above. A new label has to be carried
// into them and their translations, or they name a button that is not there.
inline constexpr std::string_view kRetry = N_("Riprova");
// Quoted in kCoreEnded, which has to change together with it.
inline constexpr std::string_view kRestart = N_("Riavvia");

// The phone's PIN used up by wrong tries.
inline constexpr std::string_view kPinSpent =
    N_("Questo PIN non vale più: è stato provato troppe volte con cifre sbagliate. Premi «Nuovo "
       "codice» e inserisci sul telefono il nuovo PIN.");
// Quoted in kPinSpent, where the literal breaks inside the label («Nuovo / codice»), so a search
// for the whole label does not find that use.
inline constexpr std::string_view kNewPin = N_("Nuovo codice");
inline constexpr std::string_view kNamePinSpent = N_("PIN esaurito");

// Files, on both pages while a session of the second forms runs.
inline constexpr std::string_view kSendFile = N_("Invia un file…");
inline constexpr std::string_view kCancelFile = N_("Annulla il trasferimento");
inline constexpr std::string_view kOpenFolder = N_("Apri cartella");
inline constexpr std::string_view kChooseFiles = N_("Quorvane · Scegli i file da inviare");
inline constexpr std::string_view kChooseButton = N_("Invia");
inline constexpr std::string_view kChooseCancel = N_("Annulla");
inline constexpr std::string_view kDropHint =
    N_("Puoi anche trascinare i file su questa finestra.");
// The limit of 8 transfers is written into the words and not taken from a constant, so a change of
// the limit has to be made here and in the translations by hand.
inline constexpr std::string_view kFileNotSent =
    N_("Il file non può essere inviato: scegli un file normale che puoi leggere (al massimo 8 "
       "trasferimenti insieme).");
inline constexpr std::string_view kFileOffline =
    N_("Il file non è partito: nessuna sessione aperta.");
inline constexpr std::string_view kNameFile = N_("Trasferimento");
inline constexpr std::string_view kNameFileNotice = N_("Avviso sui file");

// Customer side.
inline constexpr std::string_view kCustomerIntro =
    N_("Per farti aiutare da un tecnico, premi «Crea invito»: comparirà un codice di 13 cifre. "
       "Dettalo al tecnico (per esempio al telefono), oppure premi «Copia» e mandagli l’invito "
       "completo in chat o per e-mail: con quello si collega a questo computer, e ogni sua "
       "richiesta ti verrà mostrata prima.");
// Quoted in kCustomerIntro and kWrongCodeNotice, which both tell the customer to press it; the
// three have to agree.
inline constexpr std::string_view kCreateInvite = N_("Crea invito");
inline constexpr std::string_view kCreateDirect = N_("Invito diretto (stessa rete)");
// The relay settings.
inline constexpr std::string_view kRelayButton = N_("Relay…");
inline constexpr std::string_view kRelayTitle = N_("Relay di Quorvane");
// Shows the three forms of an endpoint: IPv4, IPv6 and host name, each with a port. The IPv6 form
// needs its brackets because the address has colons of its own, which would otherwise run into the
// one before the port.
inline constexpr std::string_view kRelayPrompt =
    N_("Il relay dove questo computer offre i codici e gli inviti, e dove si incontra un codice "
       "scritto qui. Indirizzo e porta: 192.168.1.10:39390, [2001:db8::7]:39390 oppure "
       "relay.esempio.it:39390. Vale dal prossimo invito.");
inline constexpr std::string_view kRelayEntryName = N_("Indirizzo del relay");
inline constexpr std::string_view kRelayProblemName = N_("Problema del relay");
// Repeats the forms of kRelayPrompt and adds the lower bound for the port: 1024 is accepted by
// this wording, 1023 is not. It has to follow the rule that relay_entry applies.
inline constexpr std::string_view kRelayInvalid =
    N_("Indirizzo non valido: scrivi indirizzo:porta, [IPv6]:porta o nome:porta, con una porta da "
       "1024 in su.");
// QUORVANE_RELAY is the name of an environment variable, so a translation must leave it as it is.
inline constexpr std::string_view kRelayOverridden =
    N_("Attenzione: la variabile QUORVANE_RELAY di questa sessione ha la precedenza finché è "
       "impostata.");
inline constexpr std::string_view kRelayNotSaved =
    N_("Impostazione non salvata: la cartella ~/.config/quorvane non si può scrivere.");
inline constexpr std::string_view kSave = N_("Salva");
// Same Italian text as kChooseCancel. tr() is given the text alone, so the two share one
// translation and cannot be worded apart in another language while their Italian is equal.
inline constexpr std::string_view kCancel = N_("Annulla");
// A prefix: the saved endpoint follows, hence the colon and the blank at the end, which a
// translation must keep.
inline constexpr std::string_view kRelaySaved = N_("Relay salvato · vale dal prossimo invito: ");
// Suits an offer that has a short code to read aloud. When split_offer finds a single invite the
// code is empty, and kInviteCaption is the wording that fits.
inline constexpr std::string_view kCodeCaption = N_("Codice da dettare al tecnico:");
inline constexpr std::string_view kInviteCaption = N_("Invito da copiare e mandare al tecnico:");
inline constexpr std::string_view kCopy = N_("Copia");
inline constexpr std::string_view kCopied =
    N_("Invito copiato · incollalo nel messaggio al tecnico");
inline constexpr std::string_view kEnd = N_("Termina");
// A prefix ending in a blank, for the time left to be added. An invite starts with the 180 seconds
// of kInviteValidity.
inline constexpr std::string_view kValidityPrefix = N_("Valido ancora ");
inline constexpr std::string_view kInviteExpired = N_("Invito scaduto · creane uno nuovo");
// Told when the code on offer was tried with other digits (QVCore then withdraws the offer).
inline constexpr std::string_view kWrongCodeNotice =
    N_("Il codice è stato provato con cifre sbagliate e per sicurezza l’invito non vale più. Premi "
       "«Crea invito» e detta al tecnico il nuovo codice.");
// The relay did not answer when an invite was to be made there (or a code met).
inline constexpr std::string_view kRelayDown =
    N_("Il relay di Quorvane non risponde, quindi non è stato possibile creare l’invito. Controlla "
       "la connessione a Internet e l’indirizzo in «Relay…», poi riprova.");
// Differs from kRelayDown in naming the page: the technician meets this failure on another page
// than the one with the «Relay…» button. The quoted names have to match kCustomerPage and
// kRelayButton.
inline constexpr std::string_view kRelayDownJoin = N_(
    "Il relay di Quorvane non risponde, quindi il codice non si può raggiungere. Controlla la "
    "connessione a Internet e l’indirizzo in «Relay…» (pagina «Ricevi assistenza»), poi riprova.");
inline constexpr std::string_view kCustomerConnected =
    N_("Il tecnico è collegato. Ogni sua richiesta ti verrà mostrata e potrai accettarla o "
       "rifiutarla.");

// Technician side.
inline constexpr std::string_view kTechnicianIntro =
    N_("Scrivi qui il codice che ti detta il cliente, oppure incolla l’invito che ti ha mandato, e "
       "premi «Collegati».");
// The 13 digits are also named in kCustomerIntro. "QV…" stands for the beginning shared by the
// invites of both generations: "QV1-", "QV2-", "QVR-" and "QVD-".
inline constexpr std::string_view kInvitePlaceholder = N_("Codice di 13 cifre oppure invito QV…");
// Quoted in kTechnicianIntro, which has to change together with it.
inline constexpr std::string_view kConnect = N_("Collegati");
// This label and the next five are read from requests::kTable by position. Reordering the table
// would still compile and put the wrong words on the buttons, so rows 0 to 5 must stay check,
// summary, power, print, view, control. An index beyond the table fails to compile, since these
// are constant expressions.
inline constexpr std::string_view kActionCheck = requests::kTable[0].label;
inline constexpr std::string_view kActionSummary = requests::kTable[1].label;
inline constexpr std::string_view kActionPower = requests::kTable[2].label;
inline constexpr std::string_view kActionPrint = requests::kTable[3].label;
inline constexpr std::string_view kActionView = requests::kTable[4].label;
inline constexpr std::string_view kActionControl = requests::kTable[5].label;
// Ending the desktop and disconnecting have their labels here and their command words as plain
// literals in kActions; neither takes its label from requests::kTable.
inline constexpr std::string_view kActionEndScreen = N_("Termina desktop");
inline constexpr std::string_view kActionStop = N_("Disconnetti");
inline constexpr std::string_view kWaitingAnswer = N_("Richiesta inviata · in attesa del cliente…");
inline constexpr std::string_view kNoResult = N_("Nessun esito ancora.");
inline constexpr std::string_view kAsCustomer =
    N_("Questo computer è collegato come cliente: le richieste partono dal computer del tecnico.");

// Readable results.
inline constexpr std::string_view kCheckOk =
    N_("Collegamento verificato · l’altro computer risponde");
// The closing newline puts the first fact on a line of its own: summary_text adds newlines only
// before the later facts. A translation that drops it joins heading and fact.
inline constexpr std::string_view kSummaryHeading = N_("Riepilogo di sistema del cliente:\n");
// The first fact of a summary from an answer that may not name the customer's own system: its
// version alone.
inline constexpr std::string_view kSummaryVersion = N_("versione del sistema ");
// The third fact of a summary, named: the processor load beside the memory size (macOS, Linux),
// the battery beside the free memory (Windows).
inline constexpr std::string_view kSummaryLoad = N_("carico del processore ");
// summary_text puts this before the third fact when the fourth begins with "RAM libera ", so "80%"
// followed by "RAM libera 4 GB" reads "batteria 80%". That test precedes the one for plain "RAM ",
// which would match too and name the figure a processor load.
inline constexpr std::string_view kSummaryBattery = N_("batteria ");
// result_text drops the ten characters of "POWER CPU " and adds the rest unchanged: "POWER CPU 12
// W" ends as this text and "12 W". The blank at the end keeps them apart.
inline constexpr std::string_view kPowerCpu = N_("Consumo della CPU del cliente: ");
// Works like kPowerCpu, with the eight characters of "BATTERY " dropped from the answer.
inline constexpr std::string_view kBattery = N_("Batteria del cliente: ");
// A whole sentence: whatever follows "AC_ONLY" in the answer is not shown.
inline constexpr std::string_view kAcOnly =
    N_("Il computer del cliente è alimentato dalla rete elettrica e non ha batteria.");
inline constexpr std::string_view kPrintStarted =
    N_("Servizio di stampa avviato sul computer del cliente.");
// result_text gives this for an empty answer and for the bare states CONNECTED and IDLE. The empty
// one comes from run_request after 640 polls of 500 ms, 320 seconds of waiting. The action may
// have happened, so the text asks to check before trying again.
inline constexpr std::string_view kNoOutcome =
    N_("Nessun esito: la richiesta è scaduta o la sessione è cambiata. Verifica sul computer del "
       "cliente e riprova.");
inline constexpr std::string_view kDesktopRequested =
    N_("Richiesta del desktop inviata · il cliente deve accettarla sul suo schermo.");
inline constexpr std::string_view kDisconnected = N_("Disconnesso.");
// After the status in the session's last two minutes, before the time left (minutes:seconds).
inline constexpr std::string_view kSessionEndingPrefix = N_(" · la sessione si chiude fra ");
inline constexpr std::string_view kScreenEnded = N_("Desktop terminato.");
// Extending a session of the second forms in its last two minutes.
inline constexpr std::string_view kExtend = N_("Prolunga di 15 minuti");
inline constexpr std::string_view kAskExtend = N_("Chiedi 15 minuti in più");
// Quotes the label kExtend, broken across two literals. The 15 minutes are also written into
// kExtend, kAskExtend and the two texts on a granted extension, so a new length has to be put into
// each.
inline constexpr std::string_view kExtendAsked =
    N_("Il tecnico chiede altri 15 minuti di sessione. Se sei d’accordo, premi «Prolunga di 15 "
       "minuti».");
inline constexpr std::string_view kExtendAskSent =
    N_("Richiesta inviata · il cliente può prolungare la sessione dal suo schermo.");
// The same event is told twice, here to the customer who granted it and in the next text to the
// technician.
inline constexpr std::string_view kExtendedCustomer = N_("Sessione prolungata di 15 minuti.");
inline constexpr std::string_view kExtendedTechnician =
    N_("Il cliente ha prolungato la sessione di 15 minuti.");
// One sentence for two causes: too little time left, or no extension left. "Three times" is fixed
// in the words, while the status line carries the limit as a number in SessionTime::most.
inline constexpr std::string_view kExtendTooLate =
    N_("La sessione non si può più prolungare: è quasi finita o è già stata prolungata tre volte.");

// One sentence per failure word: what happened and what to do.
inline constexpr std::string_view kBusy =
    N_("C’è già un’operazione in corso. Attendi che finisca, poi riprova.");
inline constexpr std::string_view kOffline =
    N_("Nessun computer collegato. Collegati di nuovo con un invito valido.");
// Covers a mistyped code and a damaged invite together, so it advises on both.
inline constexpr std::string_view kInvalid =
    N_("Codice o invito non valido. Controlla le cifre del codice, oppure di aver copiato l’invito "
       "per intero, da «QV» fino alla fine, e riprova.");
inline constexpr std::string_view kNoRoute =
    N_("Nessuna rete disponibile per l’invito. Controlla la connessione e riprova.");
// The plain refusal, which failure_sentence gives for DENIED. It does not look at the time passed;
// see kDeniedOrLate for a refusal that may be a time-out.
inline constexpr std::string_view kDenied = N_("Il cliente ha rifiutato la richiesta.");
inline constexpr std::string_view kCancelled =
    N_("La richiesta è stata annullata prima della conferma. Riprova quando il cliente è pronto.");
// For POWER, result_text answers UNAVAILABLE with kPowerUnavailable before it reaches the failure
// table, because "try later" would mislead where there is no meter to read.
inline constexpr std::string_view kUnavailable =
    N_("Sul computer del cliente questa operazione non è disponibile ora. Riprova più tardi.");
// The outcome is unknown, not failed, so the text sends the technician to check with the customer
// and does not suggest a retry.
inline constexpr std::string_view kUnverified =
    N_("Non è stato possibile confermare l’esito sul computer del cliente. Verificalo con il "
       "cliente.");
inline constexpr std::string_view kAuthFailed =
    N_("L’autorizzazione da amministratore non è riuscita sul computer del cliente. Riprova.");
inline constexpr std::string_view kCommandFailed =
    N_("L’operazione non è riuscita sul computer del cliente. Riprova o verifica con il cliente.");
inline constexpr std::string_view kStateChanged =
    N_("Il servizio è cambiato mentre il cliente confermava: non è stato fatto nulla. Riprova.");
// Listed among the failure words although the service is running: the request itself changed
// nothing.
inline constexpr std::string_view kAlreadyRunning =
    N_("Il servizio di stampa era già attivo sul computer del cliente: non serve avviarlo.");
// A session of the first forms reports a consent time-out as a refusal, so one arriving after the
// 180 seconds of kConsentLimit may be either. The word DENIED alone cannot select this text, which
// is why it is not in the kFailures table.
inline constexpr std::string_view kDeniedOrLate =
    N_("Il cliente ha rifiutato la richiesta oppure non ha confermato in tempo. Riprova quando è "
       "pronto.");
// Has its own word, NOT_CONFIRMED, so unlike kDeniedOrLate it can name the time-out outright.
inline constexpr std::string_view kNotConfirmed =
    N_("Il cliente non ha confermato in tempo. Riprova quando è pronto.");
// UNSUPPORTED: the other computer does not offer the request; in general, then for each one.
inline constexpr std::string_view kUnsupported =
    N_("L’altro computer non supporta questa richiesta.");
// This and the other texts for a single request are found by command word in unsupported_sentence,
// which falls back to kUnsupported for a word it does not list. result_text tests UNSUPPORTED
// before the failure table, or the general sentence would win.
inline constexpr std::string_view kUnsupportedCheck =
    N_("L’altro computer non supporta la verifica del collegamento.");
inline constexpr std::string_view kUnsupportedSummary =
    N_("L’altro computer non supporta il riepilogo di sistema.");
// POWER answered UNAVAILABLE: the customer's computer gave no reading at all.
inline constexpr std::string_view kPowerUnavailable = N_(
    "Il computer del cliente non ha fornito una lettura del consumo energetico: di solito non ha "
    "un contatore di energia leggibile, e riprovare non serve.");
inline constexpr std::string_view kUnsupportedPower =
    N_("L’altro computer non supporta la lettura del consumo energetico (per esempio perché non ha "
       "un contatore di energia leggibile): non serve riprovare.");
inline constexpr std::string_view kUnsupportedPrint =
    N_("L’altro computer non supporta l’avvio del servizio di stampa.");
inline constexpr std::string_view kUnsupportedView =
    N_("L’altro computer non supporta la visione dello schermo.");
inline constexpr std::string_view kUnsupportedControl =
    N_("L’altro computer non supporta il controllo dello schermo.");
inline constexpr std::string_view kNotAnswering =
    N_("Quorvane non risponde su questo computer. Attendi qualche secondo e riprova.");

// Phone bridge.
inline constexpr std::string_view kPhoneIntro =
    N_("Collega il telefono con il cavo USB (adb reverse tcp:39381 tcp:39381),\napri sul telefono "
       "http://127.0.0.1:39381/ e inserisci questo codice:");
inline constexpr std::string_view kPhonePaired = N_("Telefono collegato");
inline constexpr std::string_view kPhoneNotPaired = N_("Nessun telefono collegato");
// The three sharing texts match the parsed surface: empty, "monitor" or "browser".
// parse_status_line refuses other values, so a new surface needs a change there as well as a text
// here.
inline constexpr std::string_view kSharingNone = N_("Nessuna condivisione in corso");
inline constexpr std::string_view kSharingMonitor = N_("Condivisione in corso · schermo intero");
inline constexpr std::string_view kSharingBrowser =
    N_("Condivisione in corso · scheda del browser");
// A prefix: the frame number follows the blank at the end.
inline constexpr std::string_view kSeenPrefix = N_("Ultima immagine confermata dal telefono: n. ");
inline constexpr std::string_view kSeenNone = N_("Il telefono non ha ancora ricevuto immagini");
// The PIN arrives in the first field of a status line, so there is none to show before the first
// line is read.
inline constexpr std::string_view kPhoneUnavailable =
    N_("Il codice per il telefono comparirà appena Quorvane sarà attivo.");
inline constexpr std::string_view kClaimHeading =
    N_("Richiesta di condivisione dalla pagina del PC");
// A claim has one of two kinds, this and the next text, and one of two modes, the two after them.
// The parser refuses a line with other words, so the four cover every claim it lets through.
inline constexpr std::string_view kClaimMonitor = N_("schermo intero");
inline constexpr std::string_view kClaimBrowser = N_("scheda del browser");
inline constexpr std::string_view kClaimManual = N_("con controllo dal telefono");
inline constexpr std::string_view kClaimView = N_("sola visione");
// The comparison ties the approval to one page: without equal codes the request may come from a
// different page than the one the user is looking at.
inline constexpr std::string_view kClaimAdvice =
    N_("Approva solo se la pagina del PC mostra lo stesso codice.");
inline constexpr std::string_view kApprove = N_("Approva");
inline constexpr std::string_view kPhoneStop = N_("Termina e cambia codice");

// Accessible names of the labels whose text is a value (read by assistive technologies).
inline constexpr std::string_view kNameStatus = N_("Stato");
inline constexpr std::string_view kNameNotice = N_("Avviso");
inline constexpr std::string_view kNameCode = N_("Codice");
inline constexpr std::string_view kNameInvite = N_("Invito");
inline constexpr std::string_view kNameValidity = N_("Validità");
// The customer and technician notices carry their side in the name, so a screen reader can tell
// them apart without the page around them.
inline constexpr std::string_view kNameCustomerNotice = N_("Avviso cliente");
inline constexpr std::string_view kNameTechnicianNotice = N_("Avviso tecnico");
inline constexpr std::string_view kNameResult = N_("Esito");
inline constexpr std::string_view kNameScreenStatus = N_("Stato desktop");
inline constexpr std::string_view kNameEntry = N_("Codice o invito del cliente");
inline constexpr std::string_view kNamePin = N_("PIN");
// Same Italian text as kPhonePage, so both share one translation, as with kCancel.
inline constexpr std::string_view kNamePhone = N_("Telefono");
inline constexpr std::string_view kNameSharing = N_("Condivisione");
inline constexpr std::string_view kNameSeen = N_("Immagine confermata");
inline constexpr std::string_view kNameClaimCode = N_("Codice di confronto");
inline constexpr std::string_view kNameClaimDetails = N_("Dettagli richiesta");

}  // namespace qv::app
