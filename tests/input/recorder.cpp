// Test fixture: an X client that covers the whole root window, takes the keyboard focus and prints
// one line per event it receives, flushed at once:
//   ready W H                     once the window is mapped and focused
//   motion X Y STATE              pointer motion (root coordinates, modifier/button state in hex)
//   press B X Y STATE / release B X Y STATE
//   key KEYSYM BASE STATE         a key press: the keysym this client's keyboard map gives with
//                                 the event's modifiers, and its keycode's first keysym (hex)
//   keyup KEYCODE                 a key release (hex keycode)
// It follows keyboard map changes (MappingNotify). Ends when its standard input closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    Window root = DefaultRootWindow(d);
    int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                   KeyReleaseMask | StructureNotifyMask;
    Window win = XCreateWindow(d, root, 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(d, win);
    XEvent e;
    do XNextEvent(d, &e);
    while (e.type != MapNotify);
    XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    std::printf("ready %d %d\n", w, h);
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &e);
            switch (e.type) {
                case MotionNotify:
                    std::printf("motion %d %d %x\n", e.xmotion.x_root, e.xmotion.y_root,
                                e.xmotion.state);
                    break;
                case ButtonPress:
                case ButtonRelease:
                    std::printf("%s %u %d %d %x\n", e.type == ButtonPress ? "press" : "release",
                                e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root,
                                e.xbutton.state);
                    break;
                case KeyPress:
                case KeyRelease: {
                    char buf[16];
                    KeySym ks = NoSymbol;
                    XLookupString(&e.xkey, buf, sizeof buf, &ks, nullptr);
                    if (e.type == KeyPress) {
                        std::printf("key %lx %lx %x\n", ks, XLookupKeysym(&e.xkey, 0),
                                    e.xkey.state);
                    } else {
                        std::printf("keyup %x\n", e.xkey.keycode);
                    }
                    break;
                }
                case MappingNotify:
                    XRefreshKeyboardMapping(&e.xmapping);
                    break;
                default:
                    break;
            }
            std::fflush(stdout);
        }
        if (poll(fds, 2, -1) < 0) return 1;
        if (fds[1].revents) {
            char c;
            if (read(0, &c, 1) <= 0) return 0;
        }
    }
}
