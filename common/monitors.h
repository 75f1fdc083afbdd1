// The X11 monitor listing shared by QVCore (input targeting) and QVScreen (capture): one entry per
// active XRandR 1.5 monitor. A monitor's id is its RandR name atom: non-zero, 32 bits, and stable
// for as long as the X server runs, so the id the capture side reports is the one input accepts.
// Bounds are in root-window pixels. Callers pass their own Display; one thread per Display.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qv::x11 {

struct Monitor {
    uint32_t id = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// Active monitors in the server's order; fails when RandR 1.5 is missing.
Result<std::vector<Monitor>> list_monitors(Display* display);
std::optional<Monitor> find_monitor(Display* display, uint32_t id);

// True when the session is Wayland, where XTest reaches only X clients.
bool wayland_session();

}  // namespace qv::x11
