// The technician's side with GTK 3: the viewer window with its image pane, the frame reader on a
// background thread, and the translation of mouse and keyboard into input lines. All view state
// and event handling live on the main thread; the reader hands each decoded frame over and waits
// until it has been drawn and acknowledged.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "QVScreen/src/jpeg.h"
#include "QVScreen/src/keys.h"
#include "QVScreen/src/output.h"
#include "QVScreen/src/pointer.h"
#include "QVScreen/src/records.h"
#include "QVScreen/src/texts.h"
#include "QVScreen/src/viewer.h"

namespace qv::screen_helper {
namespace {

// The content of the viewer window. Main thread only.
struct ImagePane {
    bool control = false;
    GtkWidget* area = nullptr;
    Picture picture;                   // the frame shown
    cairo_surface_t* image = nullptr;  // over picture.pixels
    Rect fit;                          // where the frame was last drawn
    std::optional<RemotePoint> down;   // the remote point of the last left-button press
    std::optional<int64_t> unacked;    // frame set but not drawn yet
    std::optional<int64_t> painted;    // frame drawn in this paint cycle, acknowledged after it
    std::function<void()> drawn;       // tells the reader that `unacked` was drawn

    std::optional<RemotePoint> point(double x, double y) const {
        if (!control) return std::nullopt;
        return map_point(fit, x, y);
    }
};

ImagePane* pane = nullptr;

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (pane->image) {
        pane->fit = fit_frame(w, h, pane->picture.width, pane->picture.height);
        if (pane->fit.width > 0 && pane->fit.height > 0) {
            cairo_save(cr);
            cairo_translate(cr, pane->fit.x, pane->fit.y);
            cairo_scale(cr, pane->fit.width / pane->picture.width,
                        pane->fit.height / pane->picture.height);
            cairo_set_source_surface(cr, pane->image, 0, 0);
            // Bilinear keeps a downscaled frame sharp enough and costs a few milliseconds per
            // paint; the "good" filter costs tens, which the next frame waits for.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    if (pane->unacked) {
        pane->painted = pane->unacked;
        pane->unacked.reset();
    }
    return TRUE;
}

// After the paint cycle the drawing has been handed to the X server; once the server has
// done it, the frame is on the screen and is acknowledged.
void on_after_paint(GdkFrameClock*, gpointer) {
    if (!pane->painted) return;
    gdk_display_sync(gdk_display_get_default());
    emit(ack_record(*pane->painted));
    pane->painted.reset();
    if (pane->drawn) pane->drawn();
}

gboolean on_motion(GtkWidget*, GdkEventMotion* ev, gpointer) {
    if (auto p = pane->point(ev->x, ev->y)) emit(pointer_line("move", *p));
    return TRUE;
}

gboolean on_press(GtkWidget* widget, GdkEventButton* ev, gpointer) {
    gtk_widget_grab_focus(widget);
    if (ev->type != GDK_BUTTON_PRESS) return TRUE;  // the extra events of double clicks
    if (ev->button == 1) {
        pane->down = pane->point(ev->x, ev->y);
    } else if (ev->button == 3) {
        if (auto p = pane->point(ev->x, ev->y)) emit(pointer_line("right", *p));
    }
    return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* ev, gpointer) {
    if (ev->button != 1) return TRUE;
    auto down = pane->down;
    pane->down.reset();
    if (down) {
        if (auto up = pane->point(ev->x, ev->y)) emit(release_line(*down, *up));
    }
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* ev, gpointer) {
    auto p = pane->point(ev->x, ev->y);
    if (!p) return TRUE;
    ScrollKind kind = ScrollKind::other;
    double dy = 0;
    switch (ev->direction) {
        case GDK_SCROLL_UP:
            kind = ScrollKind::up;
            break;
        case GDK_SCROLL_DOWN:
            kind = ScrollKind::down;
            break;
        case GDK_SCROLL_SMOOTH:
            kind = ScrollKind::smooth;
            dy = ev->delta_y;
            break;
        default:
            break;
    }
    if (auto line = scroll_line(kind, dy, *p)) emit(*line);
    return TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer) {
    KeyStroke press;
    guint base = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    if (!gdk_keymap_translate_keyboard_state(keymap, ev->hardware_keycode,
                                             static_cast<GdkModifierType>(0), ev->group, &base,
                                             nullptr, nullptr, nullptr) ||
        base == 0) {
        base = ev->keyval;
    }
    press.key = base;
    press.base_char = gdk_keyval_to_unicode(base);
    press.primary = (ev->state & GDK_CONTROL_MASK) != 0;
    press.shift = (ev->state & GDK_SHIFT_MASK) != 0;
    press.option = (ev->state & GDK_MOD1_MASK) != 0;
    if (gunichar c = gdk_keyval_to_unicode(ev->keyval)) {
        char utf8[8];
        press.text.assign(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
    }
    const auto outcome = key_outcome(press, pane->control);
    if (outcome.kind == KeyOutcome::Kind::quit) stop();
    if (outcome.kind == KeyOutcome::Kind::send) emit(outcome.line);
    return TRUE;  // every key is ours: no focus moves, no mnemonics
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    stop();
}

// One decoded frame on its way to the main thread.
struct Handoff {
    int64_t frame = 0;
    Picture picture;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

gboolean show_frame(gpointer data) {
    auto* h = static_cast<Handoff*>(data);
    if (pane->image) cairo_surface_destroy(pane->image);
    pane->picture = std::move(h->picture);
    pane->image = cairo_image_surface_create_for_data(pane->picture.pixels.data(),
                                                      CAIRO_FORMAT_RGB24, pane->picture.width,
                                                      pane->picture.height, pane->picture.stride);
    pane->unacked = h->frame;
    pane->drawn = [h] {
        std::lock_guard lock(h->mutex);
        h->done = true;
        h->cv.notify_one();
    };
    gtk_widget_queue_draw(pane->area);
    return G_SOURCE_REMOVE;
}

// Reads frame records until the end; every failure ends the viewer without a word.
[[noreturn]] void read_frames() {
    FrameReader reader(STDIN_FILENO);
    Decoder decoder;
    for (;;) {
        auto frame = reader.next();
        if (!frame) stop();
        auto picture = decoder.decode(frame->jpeg);
        if (!picture) stop();
        if (cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, picture->width) != picture->stride) {
            stop();
        }
        Handoff h;
        h.frame = frame->frame;
        h.picture = std::move(*picture);
        g_main_context_invoke(nullptr, show_frame, &h);
        std::unique_lock lock(h.mutex);
        h.cv.wait(lock, [&] { return h.done; });
    }
}

}  // namespace

void Viewer::present() {
    pane = new ImagePane;
    pane->control = control_;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_),
                         control_ ? texts::kViewerControl : texts::kViewerView);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1160, 690);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

    pane->area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(pane->area, TRUE);
    gtk_widget_add_events(pane->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                          GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                          GDK_KEY_PRESS_MASK);
    g_signal_connect(pane->area, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(pane->area, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(pane->area, "button-press-event", G_CALLBACK(on_press), nullptr);
    g_signal_connect(pane->area, "button-release-event", G_CALLBACK(on_release), nullptr);
    g_signal_connect(pane->area, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), pane->area);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), nullptr);

    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(pane->area);
    g_signal_connect(gtk_widget_get_frame_clock(window_), "after-paint", G_CALLBACK(on_after_paint),
                     nullptr);

    std::thread(read_frames).detach();
}

}  // namespace qv::screen_helper
