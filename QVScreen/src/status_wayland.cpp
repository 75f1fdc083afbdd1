#include "QVScreen/src/status_wayland.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

namespace qv::screen_helper {

bool overlay_status_window(GtkWidget* window, int left, int bottom) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display) || !gtk_layer_is_supported()) return false;
    GtkWindow* w = GTK_WINDOW(window);
    gtk_layer_init_for_window(w);
    gtk_layer_set_namespace(w, "quorvane-status");
    gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    // The main output: the primary one where the compositor names one, else the first.
    GdkMonitor* main = gdk_display_get_primary_monitor(display);
    if (!main) main = gdk_display_get_monitor(display, 0);
    if (main) gtk_layer_set_monitor(w, main);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_LEFT, left);
    gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom);
    return true;
}

}  // namespace qv::screen_helper
