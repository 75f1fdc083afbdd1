// The status window on a Wayland desktop, where a toplevel window can neither place itself nor
// decline the keyboard: where the compositor offers the layer shell (wlroots compositors, KDE),
// the window becomes an overlay above every window, at the bottom left of the main output
// (20 pixels from the left, 60 from the bottom), that never takes the keyboard focus. Main
// thread only; call before the window is shown.
#pragma once

#include <gtk/gtk.h>

namespace qv::screen_helper {

// True when the window was made such an overlay; false on X11 or without the layer shell (the
// window then stays an ordinary one).
bool overlay_status_window(GtkWidget* window, int left, int bottom);

}  // namespace qv::screen_helper
