/*
 * Lists the active monitors through XRandR, finds one by id and tells whether the session is
 * Wayland. find_monitor asks the server again on each call, so the id of a monitor that has gone
 * gives nothing, as a failed listing does.
 */
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>

#include "common/monitors.h"

namespace qv::x11 {

Result<std::vector<Monitor>> list_monitors(Display* display) {
    if (!display) return errc::invalid_data;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Version 1.4 is refused, 1.5 and 2.0 pass; XRRGetMonitors needs 1.5.
    if (!XRRQueryExtension(display, &event_base, &error_base) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return errc::invalid_data;
    }
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!info) return errc::invalid_data;
    std::vector<Monitor> out;
    for (int i = 0; i < count; ++i) {
        Monitor m;
        m.id = static_cast<uint32_t>(info[i].name);
        // A monitor whose atom has no readable name is still listed, with an empty name, since the
        // id alone identifies it.
        if (char* name = XGetAtomName(display, info[i].name)) {
            m.name = name;
            XFree(name);
        }
        m.x = info[i].x;
        m.y = info[i].y;
        m.width = info[i].width;
        m.height = info[i].height;
        m.primary = info[i].primary != 0;
        if (m.id != 0 && m.width > 0 && m.height > 0) out.push_back(std::move(m));
    }
    XRRFreeMonitors(info);
    return out;
}

std::optional<Monitor> find_monitor(Display* display, uint32_t id) {
    auto all = list_monitors(display);
    if (!all) return std::nullopt;
    for (auto& m : *all) {
        if (m.id == id) return m;
    }
    return std::nullopt;
}

bool wayland_session() {
    const char* wd = std::getenv("WAYLAND_DISPLAY");
    if (wd && *wd) return true;
    // Reached when WAYLAND_DISPLAY is unset or empty; the session type can still tell.
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && std::strcmp(type, "wayland") == 0;
}

}  // namespace qv::x11
