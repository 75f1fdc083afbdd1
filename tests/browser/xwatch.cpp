// Test fixture: covers the whole X screen with one window showing a fixed pattern, and reports the
// pointer buttons pressed on it, one line each on standard output:
//   "ready WIDTH HEIGHT" once the window is mapped,
//   "press BUTTON X Y" / "release BUTTON X Y" in root-window pixels.
// Lines on standard input switch the picture: "noise" (random pixels, which no JPEG encoder can
// squeeze much) or "pattern" (the fixed pattern). It ends when standard input closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

void draw_pattern(Display* d, Window w, GC gc, int width, int height) {
    const unsigned long colours[] = {0x1b3a5c, 0x2e6f95, 0x58a4b0, 0xa9d8b8,
                                     0xf2e394, 0xf2ae72, 0xd96459, 0x8c4646};
    const int bands = 8;
    for (int i = 0; i < bands; ++i) {
        XSetForeground(d, gc, colours[i]);
        XFillRectangle(d, w, gc, i * width / bands, 0, width / bands + 1, height);
    }
    // A white cross through the centre and a dark frame make the picture easy to check by eye.
    XSetForeground(d, gc, 0xffffff);
    XFillRectangle(d, w, gc, width / 2 - 4, 0, 8, height);
    XFillRectangle(d, w, gc, 0, height / 2 - 4, width, 8);
    XSetForeground(d, gc, 0x101010);
    XSetLineAttributes(d, gc, 12, LineSolid, CapButt, JoinMiter);
    XDrawRectangle(d, w, gc, 6, 6, width - 12, height - 12);
}

void draw_noise(Display* d, Window w, GC gc, int width, int height) {
    int screen = DefaultScreen(d);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                                 nullptr, width, height, 32, 0);
    if (!image) return;
    image->data =
        static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
    std::mt19937 random(12345);
    auto* words = reinterpret_cast<uint32_t*>(image->data);
    size_t count = static_cast<size_t>(image->bytes_per_line) * height / 4;
    for (size_t i = 0; i < count; ++i) words[i] = random();
    XPutImage(d, w, gc, image, 0, 0, 0, 0, width, height);
    XDestroyImage(image);
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xwatch: cannot open display\n");
        return 1;
    }
    // Without a window manager the atoms a screen capturer looks up by name may not exist yet, and
    // a property request for atom None ends such a client with BadAtom: make sure they exist.
    for (const char* name :
         {"WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
          "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING",
          "_NET_WM_PID", "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "UTF8_STRING"}) {
        XInternAtom(d, name, False);
    }
    int screen = DefaultScreen(d);
    int width = DisplayWidth(d, screen);
    int height = DisplayHeight(d, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    attributes.event_mask =
        ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
    Window w =
        XCreateWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XMapRaised(d, w);
    XFlush(d);

    bool noise = false;
    bool ready = false;
    std::string input;
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == Expose && e.xexpose.count == 0) {
                noise ? draw_noise(d, w, gc, width, height) : draw_pattern(d, w, gc, width, height);
                XSync(d, False);
                if (!ready) {
                    ready = true;
                    std::printf("ready %d %d\n", width, height);
                    std::fflush(stdout);
                }
            } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                std::printf("%s %u %d %d\n", e.type == ButtonPress ? "press" : "release",
                            e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root);
                std::fflush(stdout);
            }
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) break;
            input.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (line == "noise" || line == "pattern") {
                    noise = line == "noise";
                    noise ? draw_noise(d, w, gc, width, height)
                          : draw_pattern(d, w, gc, width, height);
                    XSync(d, False);
                    std::printf("drawn %s\n", line.c_str());
                    std::fflush(stdout);
                }
            }
        }
    }
    XCloseDisplay(d);
    return 0;
}
