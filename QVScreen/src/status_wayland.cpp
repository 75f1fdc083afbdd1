/*
 * Makes the status window a layer shell overlay pinned to the lower left corner of the main
 * monitor, or returns false before touching the window. The layer shell setup comes first, as the
 * other layer calls need it.
 */
#include "QVScreen/src/status_wayland.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

#include "QVScreen/src/placement.h"

namespace qv::screen_helper {

bool overlay_status_window(GtkWidget* window) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display) || !gtk_layer_is_supported()) return false;
    GtkWindow* w = GTK_WINDOW(window);
    gtk_layer_init_for_window(w);
    gtk_layer_set_namespace(w, "quorvane-status");
    gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    GdkMonitor* main = main_output();
    if (main) gtk_layer_set_monitor(w, main);
    GdkRectangle r{};
    if (main) gdk_monitor_get_geometry(main, &r);
    const Area at = status_area({r.x, r.y, r.width, r.height});
    // The area is in desktop coordinates, while margins count from the monitor's edges. On a
    // monitor at 1920,0 and 1080 high, an area at 1940,1000 and 60 high would give 20 for both.
    const int left = at.x - r.x;
    const int bottom = r.y + r.height - at.y - at.height;
    gtk_window_set_default_size(w, at.width, at.height);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_LEFT, left);
    gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom);
    return true;
}

GdkMonitor* main_output() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    GdkMonitor* main = gdk_display_get_primary_monitor(display);
    return main ? main : gdk_display_get_monitor(display, 0);
}

}  // namespace qv::screen_helper
