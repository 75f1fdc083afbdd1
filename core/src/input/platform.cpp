// The input backend of this desktop, chosen for every action from the session it runs in: the
// screen helper's portal relay while a host helper carries out input through the desktop portal
// (events_portal.h); else the Wayland backend when WAYLAND_DISPLAY names a compositor, else the
// X11 one (which still refuses a session that says it is Wayland: XTest would reach X clients
// only).
#include "common/monitors_wayland.h"
#include "core/src/input/events_portal.h"
#include "core/src/input/events_wayland.h"
#include "core/src/input/events_x11.h"
#include "core/src/input/input.h"

namespace qv::input::platform {

bool desktop(const InputAction& action) {
    if (auto relayed = through_portal_relay(action)) return *relayed;
    return qv::wayland::session() ? desktop_wayland(action) : desktop_x11(action);
}

// The relay's helper shares one monitor, the one the session targets.
bool targeted(const InputAction& action, uint32_t display) {
    if (auto relayed = through_portal_relay(action)) return *relayed;
    return qv::wayland::session() ? targeted_wayland(action, display)
                                  : targeted_x11(action, display);
}

}  // namespace qv::input::platform
