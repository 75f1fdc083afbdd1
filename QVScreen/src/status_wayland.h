// The status window on a Wayland desktop, where a toplevel window can neither place itself nor
// decline the keyboard: where the compositor offers the layer shell (wlroots compositors, KDE),
// the window becomes an overlay above every window, sized and placed on the main output by the
// status window's placement rules, that never takes the keyboard focus. Main thread only; call
// before the window is shown.
#pragma once

#include <gtk/gtk.h>

namespace qv::screen_helper {

// True when the window was made such an overlay; false on X11 or without the layer shell (the
// window then stays an ordinary one).
bool overlay_status_window(GtkWidget* window);

// The main output as GTK sees it: the primary one where the compositor names one, else the first;
// null without a display.
GdkMonitor* main_output();

}  // namespace qv::screen_helper
