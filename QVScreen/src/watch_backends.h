// The two session backends behind watch.h's permission check and layout watch: X11 (XTest,
// RandR; permission_x11.cpp, watch_x11.cpp) and Wayland (the wlroots virtual input managers,
// xdg-output; watch_wayland.cpp). watch_session.cpp chooses between them from WAYLAND_DISPLAY.
#pragma once

#include "common/result.h"

namespace qv::screen_helper {

bool input_permitted_x11();
Result<void> watch_display_changes_x11();

bool input_permitted_wayland();
Result<void> watch_display_changes_wayland();

}  // namespace qv::screen_helper
