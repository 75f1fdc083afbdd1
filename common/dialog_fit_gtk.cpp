#include "common/dialog_fit_gtk.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace qv::gtk_dialog {
namespace {

// Room a title bar takes besides the title itself: the window manager's buttons, its icon and
// margins.
constexpr int kTitleBarRoom = 120;

void place(Fit& fit, int width, int height) {
    const Area at = centred_area(fit.monitor, width, height);
    fit.width = at.width;
    fit.height = at.height;
    gtk_window_set_position(GTK_WINDOW(fit.dialog), GTK_WIN_POS_NONE);
    gtk_window_resize(GTK_WINDOW(fit.dialog), at.width, at.height);
    // With the default north-west gravity the window manager puts its frame's corner there.
    gtk_window_move(GTK_WINDOW(fit.dialog), at.x - fit.frame.left, at.y - fit.frame.top);
}

// The width the title needs in a window manager's title bar; 0 without a title.
int title_width(GtkWidget* dialog) {
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    if (!title || !*title) return 0;
    PangoLayout* layout = gtk_widget_create_pango_layout(dialog, title);
    PangoFontDescription* bold = pango_font_description_new();
    pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, bold);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    pango_font_description_free(bold);
    g_object_unref(layout);
    return width + kTitleBarRoom;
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

void size_and_place(Fit& fit) {
    fit.monitor = inside_frame(fit.workarea, fit.frame);
    int min_w = 0, nat_w = 0;
    gtk_widget_get_preferred_width(fit.dialog, &min_w, &nat_w);
    const int width =
        std::max(min_w, std::min(std::max(nat_w, title_width(fit.dialog)), fit.monitor.width));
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
    }
    int min_h = 0, nat_h = 0;
    gtk_widget_get_preferred_height_for_width(fit.dialog, width, &min_h, &nat_h);
    place(fit, width, nat_h);
}

// The frame an X window manager gives the window, as it tells in _NET_FRAME_EXTENTS; none
// elsewhere or before it is told.
FrameExtents frame_extents(GdkWindow* window) {
    FrameExtents frame;
    if (!GDK_IS_X11_WINDOW(window)) return frame;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(display, GDK_WINDOW_XID(window),
                                       XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4,
                                       False, XA_CARDINAL, &type, &format, &count, &after, &data);
    if (got == Success && type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* sides = reinterpret_cast<const long*>(data);
        auto side = [](long v) { return static_cast<int>(std::clamp(v, 0L, 10000L)); };
        frame = {side(sides[0]), side(sides[1]), side(sides[2]), side(sides[3])};
    }
    if (data) XFree(data);
    return frame;
}

// A window manager frames the dialog once it is mapped: what the frame takes comes off the
// monitor and the dialog is sized and placed again. The same frame again changes nothing.
gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
    if (event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) return FALSE;
    auto& fit = *static_cast<Fit*>(data);
    const FrameExtents frame = frame_extents(gtk_widget_get_window(widget));
    if (frame == fit.frame) return FALSE;
    fit.frame = frame;
    size_and_place(fit);
    return FALSE;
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

Area inside_frame(const Area& workarea, const FrameExtents& frame) {
    return {workarea.x + frame.left, workarea.y + frame.top,
            std::max(1, workarea.width - frame.left - frame.right),
            std::max(1, workarea.height - frame.top - frame.bottom)};
}

void fit_on_monitor(Fit& fit) {
    // On X a window that may not be resized keeps at least the width it was first given, so it
    // could not give the window manager's frame its room.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(fit.dialog))) {
        gtk_window_set_resizable(GTK_WINDOW(fit.dialog), TRUE);
    }
    fit.workarea = customer_monitor();
    size_and_place(fit);
    if (fit.scroller) {
        fit.watch =
            g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(fit.scroller)),
                             "changed", G_CALLBACK(on_texts_laid_out), &fit);
    }
    gtk_widget_add_events(fit.dialog, GDK_PROPERTY_CHANGE_MASK);
    fit.frame_watch =
        g_signal_connect(fit.dialog, "property-notify-event", G_CALLBACK(on_property), &fit);
}

void unfit(Fit& fit) {
    if (fit.frame_watch != 0) g_signal_handler_disconnect(fit.dialog, fit.frame_watch);
    gtk_widget_add_events(fit.dialog, GDK_PROPERTY_CHANGE_MASK);
    fit.frame_watch = 0;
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
