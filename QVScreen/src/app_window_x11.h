// Where the desktop app's window is on an X11 display: the frame of the mapped top-level window
// of the app's class (common/app_window.h), in root-window pixels, so the viewer can keep clear
// of it. The viewer's main thread.
#pragma once

#include <X11/Xlib.h>

#include <optional>

#include "common/area.h"

namespace qv::screen_helper {

struct AppWindow {
    Area frame;  // the app's window (under a reparenting window manager, the frame around it)
    // What the window manager adds around a window's own area: the viewer's frame takes as much.
    int frame_width = 0, frame_height = 0;
};

// Nothing when no window of the app is shown.
std::optional<AppWindow> app_window_x11(Display* display);

}  // namespace qv::screen_helper
