// Test fixture: a GTK 3 window that takes the keyboard focus and prints, for every key press,
// the Unicode character GTK makes of it:
//   ready                         once the window is mapped and focused
//   key KEYVAL UNICODE STATE      hex; UNICODE is 0 for keys that are not characters
// Ends when its standard input closes.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

namespace {

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
    std::printf("key %x %x %x\n", e->keyval, gdk_keyval_to_unicode(e->keyval), e->state);
    std::fflush(stdout);
    return TRUE;
}

gboolean on_map(GtkWidget* w, GdkEvent*, gpointer) {
    GdkWindow* gw = gtk_widget_get_window(w);
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
    XSetInputFocus(d, GDK_WINDOW_XID(gw), RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
    char c;
    if (read(0, &c, 1) <= 0) gtk_main_quit();
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(w), 300, 200);
    gtk_widget_add_events(w, GDK_KEY_PRESS_MASK);
    g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(w, "map-event", G_CALLBACK(on_map), nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    gtk_widget_show_all(w);
    gtk_main();
    return 0;
}
