// The technician's side with GTK 3: the viewer window with its image pane, the frame reader on a
// background thread, and the translation of mouse and keyboard into input lines. All view state
// and event handling live on the main thread; the reader hands each decoded frame over and waits
// until it has been drawn and acknowledged.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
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
#include "QVScreen/src/scale.h"
#include "QVScreen/src/texts.h"
#include "QVScreen/src/video.h"
#include "QVScreen/src/viewer.h"

namespace qv::screen_helper {
namespace {

// The content of the viewer window. Main thread only.
struct ImagePane {
    bool control = false;
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkIMContext* im = nullptr;        // composes dead keys and input-method text
    Picture picture;                   // the frame shown
    cairo_surface_t* image = nullptr;  // over picture.pixels
    // The frame already at the size it is drawn at (made off the main thread for the pane's size
    // at the time), which draws without scaling; empty when it does not fit any more.
    Picture sized;
    cairo_surface_t* sized_image = nullptr;
    Rect fit;                         // where the frame was last drawn
    std::optional<RemotePoint> down;  // the remote point of the last left-button press
    std::optional<int64_t> unacked;   // frame set but not drawn yet
    std::optional<int64_t> painted;   // frame drawn in this paint cycle, acknowledged after it
    std::function<void()> drawn;      // tells the reader that `unacked` was drawn

    std::optional<RemotePoint> point(double x, double y) const {
        if (!control) return std::nullopt;
        return map_point(fit, x, y);
    }
};

ImagePane* pane = nullptr;
// The pane's size for the reader thread, which resizes each frame to fit it.
std::atomic<int> pane_width{0}, pane_height{0};

void on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer) {
    pane_width.store(allocation->width, std::memory_order_relaxed);
    pane_height.store(allocation->height, std::memory_order_relaxed);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (pane->image) {
        pane->fit = fit_frame(w, h, pane->picture.width, pane->picture.height);
        const auto sized_w = std::lround(pane->fit.width);
        const auto sized_h = std::lround(pane->fit.height);
        if (pane->sized_image && pane->sized.width == sized_w && pane->sized.height == sized_h) {
            cairo_set_source_surface(cr, pane->sized_image, std::round(pane->fit.x),
                                     std::round(pane->fit.y));
            cairo_paint(cr);
        } else if (pane->fit.width > 0 && pane->fit.height > 0) {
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

// Once per frame: the reader's hand-off is gone after it has been told.
void acknowledge(int64_t frame) {
    emit(screen_records::Way::from_viewer,
         screen_records::make(screen_records::Kind::ack, static_cast<uint64_t>(frame)));
    auto drawn = std::move(pane->drawn);
    pane->drawn = nullptr;
    if (drawn) drawn();
}

// After the paint cycle the drawing has been handed to the X server; once the server has
// done it, the frame is on the screen and is acknowledged.
void on_after_paint(GdkFrameClock*, gpointer) {
    if (!pane->painted) return;
    gdk_display_sync(gdk_display_get_default());
    const int64_t frame = *pane->painted;
    pane->painted.reset();
    acknowledge(frame);
}

// A window that is unmapped or minimised draws nothing; its frames count as seen all the same
// (the technician looked away, the session goes on).
bool pane_visible() {
    if (!gtk_widget_get_mapped(pane->area)) return false;
    GdkWindow* w = gtk_widget_get_window(pane->window);
    return w &&
           !(gdk_window_get_state(w) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
}

// The frame waiting for a paint that will not come now.
void acknowledge_unseen() {
    if (pane_visible()) return;
    for (auto* waiting : {&pane->unacked, &pane->painted}) {
        if (!*waiting) continue;
        const int64_t frame = **waiting;
        waiting->reset();
        acknowledge(frame);
    }
}

void on_unmap(GtkWidget*, gpointer) {
    acknowledge_unseen();
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer) {
    acknowledge_unseen();
    return FALSE;
}

constexpr guint kButtonsHeld = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;

// Moves go out only while no button is held: a drag is sent whole on release.
gboolean on_motion(GtkWidget*, GdkEventMotion* ev, gpointer) {
    if (ev->state & kButtonsHeld) return TRUE;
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
    // Super arrives as one of the Mod bits; the keymap tells which.
    auto state = static_cast<GdkModifierType>(ev->state);
    gdk_keymap_add_virtual_modifiers(keymap, &state);
    press.key = base;
    press.base_char = gdk_keyval_to_unicode(base);
    press.primary = (state & (GDK_CONTROL_MASK | GDK_SUPER_MASK)) != 0;
    press.shift = (state & GDK_SHIFT_MASK) != 0;
    press.option = (state & GDK_MOD1_MASK) != 0;
    if (gunichar c = gdk_keyval_to_unicode(ev->keyval)) {
        char utf8[8];
        press.text.assign(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
    }
    const auto outcome = key_outcome(press, pane->control);
    switch (outcome.kind) {
        case KeyOutcome::Kind::quit:
            stop();
        case KeyOutcome::Kind::send:
            gtk_im_context_reset(pane->im);
            emit(outcome.line);
            break;
        case KeyOutcome::Kind::type:
            if (!gtk_im_context_filter_keypress(pane->im, ev) && !outcome.line.empty()) {
                emit(outcome.line);
            }
            break;
        case KeyOutcome::Kind::none:
            break;
    }
    return TRUE;  // every key is ours: no focus moves, no mnemonics
}

gboolean on_key_release(GtkWidget*, GdkEventKey* ev, gpointer) {
    if (pane->control) gtk_im_context_filter_keypress(pane->im, ev);
    return TRUE;
}

// What the input method made of the keys: a composed character, a word, a plain letter.
void on_commit(GtkIMContext*, const gchar* characters, gpointer) {
    if (!pane->control) return;
    if (auto line = text_line(characters)) emit(*line);
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer) {
    gtk_im_context_focus_in(pane->im);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer) {
    gtk_im_context_focus_out(pane->im);
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    stop();
}

// One decoded frame on its way to the main thread.
struct Handoff {
    int64_t frame = 0;
    Picture picture;
    Picture sized;  // width 0: none
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

gboolean show_frame(gpointer data) {
    auto* h = static_cast<Handoff*>(data);
    if (pane->image) cairo_surface_destroy(pane->image);
    if (pane->sized_image) cairo_surface_destroy(pane->sized_image);
    pane->sized_image = nullptr;
    pane->picture = std::move(h->picture);
    pane->image = cairo_image_surface_create_for_data(pane->picture.pixels.data(),
                                                      CAIRO_FORMAT_RGB24, pane->picture.width,
                                                      pane->picture.height, pane->picture.stride);
    pane->sized = std::move(h->sized);
    if (pane->sized.width > 0) {
        pane->sized_image = cairo_image_surface_create_for_data(
            pane->sized.pixels.data(), CAIRO_FORMAT_RGB24, pane->sized.width, pane->sized.height,
            pane->sized.stride);
    }
    pane->unacked = h->frame;
    pane->drawn = [h] {
        std::lock_guard lock(h->mutex);
        h->done = true;
        h->cv.notify_one();
    };
    gtk_widget_queue_draw(pane->area);
    acknowledge_unseen();
    return G_SOURCE_REMOVE;
}

// Reads frame records until the end; every failure ends the viewer without a word, except a video
// frame that does not decode: QVCore is asked for a key frame, and what comes before it is skipped.
[[noreturn]] void read_frames(bool video) {
    FrameReader reader(STDIN_FILENO);
    Decoder decoder;
    std::unique_ptr<VideoDecoder> video_decoder;
    if (video) {
        auto opened = VideoDecoder::open();
        if (!opened) stop();
        video_decoder = std::move(*opened);
    }
    bool skipping = false;
    for (;;) {
        auto frame = reader.next();
        if (!frame) stop();
        if ((frame->kind != FrameKind::jpeg) != video) stop();
        Result<Picture> picture = errc::invalid_data;
        if (video) {
            if (skipping && frame->kind != FrameKind::key) continue;
            picture = video_decoder->decode(frame->jpeg);
            skipping = !picture;
            if (!picture) {
                emit(screen_records::Way::from_viewer,
                     screen_records::make(screen_records::Kind::need_key));
                continue;
            }
        } else {
            picture = decoder.decode(frame->jpeg);
        }
        if (!picture) stop();
        if (cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, picture->width) != picture->stride) {
            stop();
        }
        Handoff h;
        h.frame = frame->frame;
        // Scaling while drawing costs the main thread about ten milliseconds a frame; resized
        // here it draws in one.
        const Rect fit =
            fit_frame(pane_width.load(std::memory_order_relaxed),
                      pane_height.load(std::memory_order_relaxed), picture->width, picture->height);
        const auto sized_w = static_cast<int>(std::lround(fit.width));
        const auto sized_h = static_cast<int>(std::lround(fit.height));
        if (sized_w != picture->width || sized_h != picture->height) {
            if (auto sized = resized(*picture, sized_w, sized_h)) h.sized = std::move(*sized);
        }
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
    g_signal_connect(pane->area, "size-allocate", G_CALLBACK(on_allocate), nullptr);
    g_signal_connect(pane->area, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(pane->area, "button-press-event", G_CALLBACK(on_press), nullptr);
    g_signal_connect(pane->area, "button-release-event", G_CALLBACK(on_release), nullptr);
    g_signal_connect(pane->area, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), pane->area);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key_release), nullptr);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    g_signal_connect(pane->area, "unmap", G_CALLBACK(on_unmap), nullptr);
    pane->window = window_;

    // Pre-edit text is left to the input method's own window: the pane shows only frames.
    pane->im = gtk_im_multicontext_new();
    gtk_im_context_set_use_preedit(pane->im, FALSE);
    g_signal_connect(pane->im, "commit", G_CALLBACK(on_commit), nullptr);

    gtk_widget_show_all(window_);
    gtk_im_context_set_client_window(pane->im, gtk_widget_get_window(window_));
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(pane->area);
    g_signal_connect(gtk_widget_get_frame_clock(window_), "after-paint", G_CALLBACK(on_after_paint),
                     nullptr);

    std::thread(read_frames, video_).detach();
}

}  // namespace qv::screen_helper
