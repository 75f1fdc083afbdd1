// The Wayland forms of the permission check and the layout watch, each on a compositor
// connection of its own.
#include <poll.h>
#include <wayland-client.h>

#include <thread>
#include <vector>

#include "QVScreen/src/output.h"
#include "QVScreen/src/portal.h"
#include "QVScreen/src/watch_backends.h"
#include "common/monitors_wayland.h"

namespace qv::screen_helper {
namespace {

// The outputs now, on a fresh registry (so that outputs added or removed since are seen).
Result<std::vector<wayland::Monitor>> current(wl_display* d) {
    auto globals = wayland::read_globals(d);
    if (!globals) return globals.error();
    auto list = wayland::list_monitors(d, *globals);
    wl_registry_destroy(globals->registry);
    return list;
}

}  // namespace

bool wlroots_input_offered() {
    wl_display* d = wl_display_connect(nullptr);
    if (!d) return false;
    bool ok = false;
    if (auto globals = wayland::read_globals(d)) {
        ok = globals->find("wl_seat") && globals->find("zwlr_virtual_pointer_manager_v1") &&
             globals->find("zwp_virtual_keyboard_manager_v1");
        wl_registry_destroy(globals->registry);
    }
    wl_display_disconnect(d);
    return ok;
}

// Input goes through the virtual pointer and keyboard of wlroots compositors (QVCore's Wayland
// backend), else through the desktop portal's remote desktop (GNOME, KDE; host_wayland.h).
bool input_permitted_wayland() {
    return wlroots_input_offered() || portal_input_offered();
}

// The outputs are compared four times a second; a lost compositor ends the helper too.
Result<void> watch_display_changes_wayland() {
    wl_display* d = wl_display_connect(nullptr);
    if (!d) return errc::invalid_data;
    auto initial = current(d);
    if (!initial) {
        wl_display_disconnect(d);
        return initial.error();
    }
    std::thread([d, layout = std::move(*initial)] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            auto now = current(d);
            if (!now || !same_layout(layout, *now)) stop();
        }
    }).detach();
    return {};
}

}  // namespace qv::screen_helper
