// Test fixture: a GTK 3 window on the Wayland backend, titled by its argument, that prints one
// line per event it receives, flushed at once (positions in the window's pixels, rounded down):
//   ready                         once the window is mapped
//   drawn W H                     the window drew a picture of a new size (the compositor gets
//                                 it right after)
//   motion X Y                    also when the pointer enters the window
//   press B X Y / release B X Y   B: 1 left, 2 middle, 3 right
//   scroll up|down X Y            one wheel notch (the smooth events GTK adds are left out)
//   key KEYVAL UNICODE STATE      hex; UNICODE is 0 for keys that are not characters, STATE the
//                                 Shift (1) and Control (4) bits
//   focus in|out                  with --text: the window got or lost the keyboard
//   commit HEX…                   with --text: the text GTK's own input method committed, as hex
//                                 code points (Control+Shift+U entry included)
// Options after the title: --fullscreen (full screen on its monitor, for compositors that place it
// themselves), --quadrants (it draws the known picture of four quadrants, tests/qvscreen), --text,
// --animate (a bar that moves across the picture 30 times a second, so every frame is new).
// Ends when its standard input closes.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/qvscreen/known_picture.h"

namespace {

int px(double v) {
    return static_cast<int>(std::floor(v));
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer) {
    std::printf("motion %d %d\n", px(e->x), px(e->y));
    std::fflush(stdout);
    return TRUE;
}

// Entering the window tells where the pointer is, as a motion (the compositor sends no motion
// to the same place after it).
gboolean on_enter(GtkWidget*, GdkEventCrossing* e, gpointer) {
    std::printf("motion %d %d\n", px(e->x), px(e->y));
    std::fflush(stdout);
    return TRUE;
}

gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer) {
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
    std::printf("%s %u %d %d\n", e->type == GDK_BUTTON_PRESS ? "press" : "release", e->button,
                px(e->x), px(e->y));
    std::fflush(stdout);
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer) {
    const char* dir = nullptr;
    if (e->direction == GDK_SCROLL_UP) dir = "up";
    if (e->direction == GDK_SCROLL_DOWN) dir = "down";
    if (dir) {
        std::printf("scroll %s %d %d\n", dir, px(e->x), px(e->y));
        std::fflush(stdout);
    }
    return TRUE;
}

GtkIMContext* g_im = nullptr;
bool g_quadrants = false;
int g_frame = -1;  // the animation's frame, -1 without --animate

gboolean on_tick(gpointer window) {
    ++g_frame;
    gtk_widget_queue_draw(GTK_WIDGET(window));
    return G_SOURCE_CONTINUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
    std::printf("key %x %x %x\n", e->keyval, gdk_keyval_to_unicode(e->keyval),
                e->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK));
    std::fflush(stdout);
    if (g_im) gtk_im_context_filter_keypress(g_im, e);
    return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventKey* e, gpointer) {
    if (g_im) gtk_im_context_filter_keypress(g_im, e);
    return TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer) {
    if (g_im) {
        std::printf("focus %s\n", e->in ? "in" : "out");
        std::fflush(stdout);
    }
    return FALSE;
}

void on_commit(GtkIMContext*, const char* text, gpointer) {
    std::printf("commit");
    for (const char* c = text; *c;) {
        const gunichar u = g_utf8_get_char(c);
        std::printf(" %x", u);
        c = g_utf8_next_char(c);
    }
    std::printf("\n");
    std::fflush(stdout);
}

gboolean on_map(GtkWidget* w, GdkEvent*, gpointer) {
    // Every motion on its own, as the compositor sent it.
    gdk_window_set_event_compression(gtk_widget_get_window(w), FALSE);
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
    char c;
    if (read(0, &c, 1) <= 0) gtk_main_quit();
    return TRUE;
}

// The size of the last picture drawn.
int g_drawn_width = 0, g_drawn_height = 0;

gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer) {
    const int width = gtk_widget_get_allocated_width(w),
              height = gtk_widget_get_allocated_height(w);
    if (g_quadrants) {
        for (int q = 0; q < 4; ++q) {
            const auto& c = qv::test::kQuadrants[q];
            cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
            cairo_rectangle(cr, (q % 2) * width / 2.0, (q / 2) * height / 2.0, width / 2.0,
                            height / 2.0);
            cairo_fill(cr);
        }
    }
    if (g_frame >= 0) {
        cairo_set_source_rgb(cr, 1, 1, 0);
        cairo_rectangle(cr, (g_frame * 37) % (width > 0 ? width : 1), 0, 64, height);
        cairo_fill(cr);
    }
    if (width != g_drawn_width || height != g_drawn_height) {
        g_drawn_width = width;
        g_drawn_height = height;
        std::printf("drawn %d %d\n", width, height);
        std::fflush(stdout);
    }
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv) || argc < 2) return 1;
    bool fullscreen = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fullscreen") == 0) {
            fullscreen = true;
        } else if (std::strcmp(argv[i], "--quadrants") == 0) {
            g_quadrants = true;
        } else if (std::strcmp(argv[i], "--animate") == 0) {
            g_frame = 0;
        } else if (std::strcmp(argv[i], "--text") == 0) {
            g_im = gtk_im_context_simple_new();
            g_signal_connect(g_im, "commit", G_CALLBACK(on_commit), nullptr);
        } else {
            return 1;
        }
    }
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), argv[1]);
    if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(w));
    gtk_window_set_default_size(GTK_WINDOW(w), 300, 200);
    gtk_widget_add_events(w, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                 GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                 GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    g_signal_connect(w, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(w, "enter-notify-event", G_CALLBACK(on_enter), nullptr);
    g_signal_connect(w, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(w, "button-release-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(w, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(w, "key-release-event", G_CALLBACK(on_release), nullptr);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(w, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect_after(w, "draw", G_CALLBACK(on_draw), nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    if (g_frame >= 0) g_timeout_add(33, on_tick, w);
    gtk_widget_show_all(w);
    gtk_main();
    return 0;
}
