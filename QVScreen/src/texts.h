// Texts the customer and the technician see in the screen helper, spelled exactly as shown.
// Constants only; any thread may read them.
#pragma once

#include "common/i18n.h"

namespace qv::screen_helper::texts {

// Consent alert on the customer's side: its title, the question, then who asks, what follows and
// the advice.
inline constexpr const char* kConsentTitle = N_("Quorvane · Richiesta del tecnico");
inline constexpr const char* kAskControl = N_("Consentire il controllo del desktop?");
inline constexpr const char* kAskView = N_("Condividere il desktop in sola visione?");
inline constexpr const char* kFromTechnician =
    N_("La richiesta viene dal tecnico collegato tramite Quorvane. ");
inline constexpr const char* kInfoControl =
    N_("Scegli il monitor da condividere. Il mouse è associato a quel monitor. La tastiera agisce "
       "sulla finestra attiva anche su altri schermi.");
inline constexpr const char* kInfoView = N_("Il tecnico potrà vedere il monitor.");
inline constexpr const char* kInfoTail =
    N_(" Chiudi prima i dati privati. Per interrompere usa Ferma.");
inline constexpr const char* kRefuse = N_("Rifiuta");
inline constexpr const char* kAllowControl = N_("Consenti controllo");
inline constexpr const char* kAllowView = N_("Condividi");
// The check box of a control consent, off until the customer ticks it.
inline constexpr const char* kShareClipboard = N_("Condividi anche gli appunti");

// Monitor picker.
inline constexpr const char* kPickerTitle = N_("Quorvane · Scegli il monitor");
inline constexpr const char* kPickerPrompt = N_("Scegli il monitor da condividere");
inline constexpr const char* kPickerCancel = N_("Annulla");
// A monitor without a readable name of its own: this and its place in the list ("Monitor 2").
inline constexpr const char* kMonitorNumbered = N_("Monitor ");

// Status window while sharing.
inline constexpr const char* kStatusTitle = N_("Quorvane · Desktop condiviso");
inline constexpr const char* kStopControl = N_("Controllo attivo · Ferma");
inline constexpr const char* kStopView = N_("Sola visione · Ferma");
// The switch of the shared clipboard beside it; once off it stays off.
inline constexpr const char* kClipboardShared = N_("Appunti condivisi");
// The same status as a desktop notification with its action, where no window stays above.
inline constexpr const char* kStatusControl = N_("Controllo attivo");
inline constexpr const char* kStatusView = N_("Sola visione");
inline constexpr const char* kStop = N_("Ferma");

// Viewer window on the technician's side.
inline constexpr const char* kViewerControl = N_("Quorvane · Desktop remoto");
inline constexpr const char* kViewerView = N_("Quorvane · Sola visione");

}  // namespace qv::screen_helper::texts
