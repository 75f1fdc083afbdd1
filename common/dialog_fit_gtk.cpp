#include "common/dialog_fit_gtk.h"

#include <algorithm>

namespace qv::gtk_dialog {
namespace {

void place(Fit& fit, int width, int height) {
    const Area at = centred_area(fit.monitor, width, height);
    fit.width = at.width;
    fit.height = at.height;
    gtk_window_set_position(GTK_WINDOW(fit.dialog), GTK_WIN_POS_NONE);
    gtk_window_resize(GTK_WINDOW(fit.dialog), at.width, at.height);
    gtk_window_move(GTK_WINDOW(fit.dialog), at.x, at.y);
}

void set_texts_height(const Fit& fit, int height) {
    auto* sw = GTK_SCROLLED_WINDOW(fit.scroller);
    // The minimum may not pass the maximum in either order of setting.
    gtk_scrolled_window_set_min_content_height(sw, 1);
    gtk_scrolled_window_set_max_content_height(sw, height);
    gtk_scrolled_window_set_min_content_height(sw, height);
}

// Once laid out, texts that scroll while the monitor has room left make the dialog higher, up to
// all they need. Idempotent: the layout may report the same heights more than once.
void on_texts_laid_out(GtkAdjustment* adjustment, gpointer data) {
    auto& fit = *static_cast<Fit*>(data);
    const int needed = static_cast<int>(gtk_adjustment_get_upper(adjustment));
    const int shown = static_cast<int>(gtk_adjustment_get_page_size(adjustment));
    const int now = gtk_scrolled_window_get_min_content_height(GTK_SCROLLED_WINDOW(fit.scroller));
    const int frame = std::max(0, now - shown);  // what the scrolled window's border takes
    const int want = std::min(needed + frame, now + fit.monitor.height - fit.height);
    if (want <= now) return;
    set_texts_height(fit, want);
    place(fit, fit.width, fit.height + want - now);
}

}  // namespace

Area customer_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {0, 0, 1, 1};
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return {r.x, r.y, r.width, r.height};
}

void fit_on_monitor(Fit& fit) {
    fit.monitor = customer_monitor();
    int min_w = 0, nat_w = 0;
    gtk_widget_get_preferred_width(fit.dialog, &min_w, &nat_w);
    const int width = std::max(min_w, std::min(nat_w, fit.monitor.width));
    if (fit.scroller) {
        // A first guess: the texts' height at about the width they get, within what the rest
        // of the dialog leaves of the monitor. The real layout corrects it.
        GtkWidget* texts = gtk_bin_get_child(GTK_BIN(fit.scroller));
        int texts_min_w = 0, texts_nat_w = 0;
        gtk_widget_get_preferred_width(texts, &texts_min_w, &texts_nat_w);
        const int texts_width = std::max(texts_min_w, width - (nat_w - texts_nat_w));
        int texts_min_h = 0, texts_h = 0;
        gtk_widget_get_preferred_height_for_width(texts, texts_width, &texts_min_h, &texts_h);
        set_texts_height(fit, 1);
        int rest_min = 0, rest = 0;
        gtk_widget_get_preferred_height_for_width(fit.dialog, width, &rest_min, &rest);
        set_texts_height(fit, std::max(1, std::min(texts_h, fit.monitor.height - (rest - 1))));
        fit.watch =
            g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(fit.scroller)),
                             "changed", G_CALLBACK(on_texts_laid_out), &fit);
    }
    int min_h = 0, nat_h = 0;
    gtk_widget_get_preferred_height_for_width(fit.dialog, width, &min_h, &nat_h);
    place(fit, width, nat_h);
}

void unfit(Fit& fit) {
    if (fit.watch == 0) return;
    g_signal_handler_disconnect(
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(fit.scroller)), fit.watch);
    fit.watch = 0;
}

GtkWidget* scroll_message(GtkWidget* dialog) {
    GtkWidget* texts = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GtkWidget* holder = gtk_widget_get_parent(texts);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
    // A scroll bar that is always drawn when the texts do not fit shows that there is more.
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
    gtk_widget_set_hexpand(scroller, TRUE);
    gtk_widget_set_vexpand(scroller, TRUE);
    g_object_ref(texts);
    gtk_container_remove(GTK_CONTAINER(holder), texts);
    gtk_container_add(GTK_CONTAINER(scroller), texts);
    g_object_unref(texts);
    gtk_box_pack_start(GTK_BOX(holder), scroller, TRUE, TRUE, 0);
    return scroller;
}

}  // namespace qv::gtk_dialog
