// Test fixture for the customer's display: one window over the whole X screen showing four flat
// quadrants (red, green, blue, light grey, left to right and top to bottom), and one line per
// pointer button on standard output, flushed at once:
//   "ready WIDTH HEIGHT" once the window is mapped and painted,
//   "press BUTTON X Y" / "release BUTTON X Y" in root-window pixels.
// It never raises itself again, so dialogs mapped later stay above it. Ends when standard input
// closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace {

const unsigned long kColours[4] = {0xe61e1e, 0x1ec81e, 0x1e1ee6, 0xf0f0f0};

void paint(Display* d, Window w, GC gc, int width, int height) {
    for (int i = 0; i < 4; ++i) {
        XSetForeground(d, gc, kColours[i]);
        const int x = (i % 2) * (width / 2), y = (i / 2) * (height / 2);
        XFillRectangle(d, w, gc, x, y, static_cast<unsigned>(width - width / 2),
                       static_cast<unsigned>(height - height / 2));
    }
    XFlush(d);
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const int screen = DefaultScreen(d);
    const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
    Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    GC gc = XCreateGC(d, win, 0, nullptr);
    XMapRaised(d, win);
    XEvent e;
    do XNextEvent(d, &e);
    while (e.type != MapNotify);
    paint(d, win, gc, w, h);
    XSync(d, False);
    std::printf("ready %d %d\n", w, h);
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &e);
            if (e.type == Expose && e.xexpose.count == 0) {
                paint(d, win, gc, w, h);
            } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                std::printf("%s %u %d %d\n", e.type == ButtonPress ? "press" : "release",
                            e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root);
                std::fflush(stdout);
            }
        }
        if (poll(fds, 2, -1) < 0) break;
        if (fds[1].revents) {
            char c;
            if (read(0, &c, 1) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
