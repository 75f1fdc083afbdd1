// The input backend of this desktop, chosen for every action from the session it runs in: the
// Wayland backend when WAYLAND_DISPLAY names a compositor, else the X11 one (which still refuses
// a session that says it is Wayland: XTest would reach X clients only).
#include "common/monitors_wayland.h"
#include "core/src/input/events_wayland.h"
#include "core/src/input/events_x11.h"
#include "core/src/input/input.h"

namespace qv::input::platform {

bool desktop(const InputAction& action) {
    return qv::wayland::session() ? desktop_wayland(action) : desktop_x11(action);
}

bool targeted(const InputAction& action, uint32_t display) {
    return qv::wayland::session() ? targeted_wayland(action, display)
                                  : targeted_x11(action, display);
}

}  // namespace qv::input::platform
