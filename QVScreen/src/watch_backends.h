// The two session backends behind watch.h's permission check and layout watch: X11 (XTest,
// RandR; permission_x11.cpp, watch_x11.cpp) and Wayland (the wlroots virtual input managers,
// xdg-output; watch_wayland.cpp). watch_session.cpp chooses between them from WAYLAND_DISPLAY.
#pragma once

#include <algorithm>
#include <vector>

#include "common/result.h"

namespace qv::screen_helper {

bool input_permitted_x11();
Result<void> watch_display_changes_x11();

bool input_permitted_wayland();
// Whether the compositor offers the wlroots virtual pointer and keyboard, and a seat.
bool wlroots_input_offered();
Result<void> watch_display_changes_wayland();

// Whether two monitor lists (X11's or Wayland's) hold the same monitors, in the same order, at the
// same places and sizes: anything else is a new layout.
template <class Monitor>
bool same_layout(const std::vector<Monitor>& a, const std::vector<Monitor>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Monitor& m, const Monitor& n) {
                          return m.id == n.id && m.x == n.x && m.y == n.y && m.width == n.width &&
                                 m.height == n.height;
                      });
}

}  // namespace qv::screen_helper
