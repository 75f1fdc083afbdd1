// The permission check and the layout watch of this desktop's session: Wayland when
// WAYLAND_DISPLAY names a compositor, else X11 (which refuses a session that says it is Wayland).
#include "QVScreen/src/watch.h"
#include "QVScreen/src/watch_backends.h"
#include "common/monitors_wayland.h"

namespace qv::screen_helper {

bool input_permitted() {
    return wayland::session() ? input_permitted_wayland() : input_permitted_x11();
}

Result<void> watch_display_changes() {
    return wayland::session() ? watch_display_changes_wayland() : watch_display_changes_x11();
}

}  // namespace qv::screen_helper
