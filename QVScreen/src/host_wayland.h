// The customer's side on a Wayland desktop: after our own consent alert, the desktop portal's
// source chooser stands where the X11 picker stands, and the shared monitor's frames come
// through PipeWire. The monitor is reported by its id (common/monitors_wayland.h), found among
// the outputs by the place and size the portal gives. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QVScreen/src/capture.h"

namespace qv::screen_helper {

struct WaylandShare {
    enum class End { shared, cancelled, failed };
    End end = End::failed;
    uint32_t display_id = 0;
    std::unique_ptr<Capturer> capturer;  // when shared
};

WaylandShare open_wayland_share();

// The restore token of the last share, if the portal gave one: held in memory for as long as
// the helper runs, never written anywhere.
std::string& restore_token();

}  // namespace qv::screen_helper
