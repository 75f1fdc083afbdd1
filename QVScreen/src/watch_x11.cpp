#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "QVScreen/src/output.h"
#include "QVScreen/src/watch.h"
#include "QVScreen/src/watch_backends.h"
#include "common/monitors.h"

namespace qv::screen_helper {

Result<void> watch_display_changes_x11() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return errc::invalid_data;
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(d, &event_base, &error_base)) {
        XCloseDisplay(d);
        return errc::invalid_data;
    }
    auto initial = x11::list_monitors(d);
    if (!initial) {
        XCloseDisplay(d);
        return initial.error();
    }
    XRRSelectInput(d, DefaultRootWindow(d),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSync(d, False);
    std::thread([d, event_base, layout = std::move(*initial)] {
        // RandR events tell of outputs and modes; a monitor defined or removed alone sends none,
        // so the monitor list is compared as well, four times a second.
        for (;;) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, 250);
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type >= event_base && ev.type <= event_base + RRNotify) stop();
            }
            auto now = x11::list_monitors(d);
            if (!now || !same_layout(layout, *now)) stop();
        }
    }).detach();
    return {};
}

}  // namespace qv::screen_helper
