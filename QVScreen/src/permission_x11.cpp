/*
 * Reports input as permitted only outside a Wayland session, when the default X display opens and
 * has the XTEST extension; the connection is closed after that query.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "QVScreen/src/watch.h"
#include "QVScreen/src/watch_backends.h"
#include "common/monitors.h"

namespace qv::screen_helper {

bool input_permitted_x11() {
    if (x11::wayland_session()) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension(d, &event_base, &error_base, &major, &minor) != 0;
    XCloseDisplay(d);
    return ok;
}

}  // namespace qv::screen_helper
