// Texts the customer and the technician see in the screen helper, spelled exactly as shown.
// Constants only; any thread may read them.
#pragma once

namespace qv::screen_helper::texts {

// Consent alert on the customer's side: its title, the question, then who asks, what follows and
// the advice.
inline constexpr const char* kConsentTitle = "Quorvane · Richiesta del tecnico";
inline constexpr const char* kAskControl = "Consentire il controllo del desktop?";
inline constexpr const char* kAskView = "Condividere il desktop in sola visione?";
inline constexpr const char* kFromTechnician =
    "La richiesta viene dal tecnico collegato tramite Quorvane. ";
inline constexpr const char* kInfoControl =
    "Scegli il monitor da condividere. Il mouse è associato a quel monitor. La tastiera agisce "
    "sulla finestra attiva anche su altri schermi.";
inline constexpr const char* kInfoView = "Il tecnico potrà vedere il monitor.";
inline constexpr const char* kInfoTail =
    " Chiudi prima i dati privati. Per interrompere usa Ferma.";
inline constexpr const char* kRefuse = "Rifiuta";
inline constexpr const char* kAllowControl = "Consenti controllo";
inline constexpr const char* kAllowView = "Condividi";
// The check box of a control consent, off until the customer ticks it.
inline constexpr const char* kShareClipboard = "Condividi anche gli appunti";

// Monitor picker.
inline constexpr const char* kPickerTitle = "Quorvane · Scegli il monitor";
inline constexpr const char* kPickerPrompt = "Scegli il monitor da condividere";
inline constexpr const char* kPickerCancel = "Annulla";
// A monitor without a readable name of its own: this and its place in the list ("Monitor 2").
inline constexpr const char* kMonitorNumbered = "Monitor ";

// Status window while sharing.
inline constexpr const char* kStatusTitle = "Quorvane · Desktop condiviso";
inline constexpr const char* kStopControl = "Controllo attivo · Ferma";
inline constexpr const char* kStopView = "Sola visione · Ferma";
// The switch of the shared clipboard beside it; once off it stays off.
inline constexpr const char* kClipboardShared = "Appunti condivisi";
// The same status as a desktop notification with its action, where no window stays above.
inline constexpr const char* kStatusControl = "Controllo attivo";
inline constexpr const char* kStatusView = "Sola visione";
inline constexpr const char* kStop = "Ferma";

// Viewer window on the technician's side.
inline constexpr const char* kViewerControl = "Quorvane · Desktop remoto";
inline constexpr const char* kViewerView = "Quorvane · Sola visione";

}  // namespace qv::screen_helper::texts
