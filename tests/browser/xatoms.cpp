// Test fixture: interns the atoms named on the command line in the X server of DISPLAY and exits.
// A window manager interns these at start; on a bare Xvfb (started with -noreset, so they stay)
// this stands in for it, and Chromium's window capture finds the atoms it asks for.
#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xatoms: cannot open the display\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (XInternAtom(d, argv[i], False) == None) {
            std::fprintf(stderr, "xatoms: cannot intern %s\n", argv[i]);
            XCloseDisplay(d);
            return 1;
        }
    }
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
