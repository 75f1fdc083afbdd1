// The sharing status as a desktop notification (org.freedesktop.Notifications on the session bus),
// for Wayland desktops that keep no window of ours above the others (GNOME: no layer shell, and a
// full-screen window covers an ordinary one). The notification stays until the share ends: it is
// resident, critical and never expires, and is shown again should it be closed while the share
// goes on. Its "Ferma" action ends the share, as the status window's button does. Main thread only:
// the server's signals come through the default main context.
#pragma once

namespace qv::screen_helper {

// Shows it; false when no notification server answers (then only the status window is there).
bool notify_status(bool control);

}  // namespace qv::screen_helper
