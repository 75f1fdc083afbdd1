// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast over the session bus, the
// way GNOME, KDE and wlroots compositors share a screen on Wayland): one session that shares one
// monitor, chosen with the portal's own source chooser, with the pointer drawn in where the
// portal can, and the PipeWire connection its frames come through. Runs on the GTK main thread:
// the waits for the portal's answers iterate the default main context. The restore token the
// portal may hand out is kept in memory only, for as long as the helper runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/fd.h"

namespace qv::screen_helper {

struct PortalStream {
    Fd pipewire;              // the PipeWire connection that carries the stream
    uint32_t node = 0;        // the stream's PipeWire node
    std::optional<int> x, y;  // where the shared monitor is, when the portal tells
    std::optional<int> width, height;
    std::string restore_token;  // empty when none was given
};

enum class PortalEnd {
    cancelled,  // the customer closed the chooser
    failed,     // no portal, no ScreenCast, or it refused
};

struct PortalResult {
    std::optional<PortalStream> stream;
    PortalEnd end = PortalEnd::failed;  // when there is no stream
};

// Asks the portal for one monitor; blocks (iterating the main context) until the portal
// answers. The session stays open until the process ends.
PortalResult open_screencast();

}  // namespace qv::screen_helper
