// The Wayland monitor listing shared by QVCore (input targeting) and QVScreen (capture): one entry
// per output the compositor announces, with its name and its place in the compositor's global
// space (the logical position and size xdg-output gives, the space pointers move in). A monitor's
// id is derived from its output name ("HEADLESS-1", "DP-2"): non-zero, 32 bits, and the same for
// as long as the output keeps its name, so the id the capture side reports is the one input
// accepts. One thread per wl_display; the functions keep nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

struct wl_display;
struct wl_registry;

namespace qv::wayland {

struct Monitor {
    uint32_t id = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// The id of the output with this name: 32-bit FNV-1a of its bytes, 1 in place of 0.
uint32_t monitor_id(std::string_view name);

// True when the desktop is a Wayland session that this process can reach: WAYLAND_DISPLAY is
// set and not empty. The input and capture backends are chosen by it.
bool session();

// One global the compositor offers.
struct Global {
    uint32_t name = 0;
    std::string interface;
    uint32_t version = 0;
};

// The compositor's globals, read with one round trip on a registry that the caller keeps (and
// destroys after the objects bound from it).
struct Globals {
    wl_registry* registry = nullptr;
    std::vector<Global> all;

    // The first global of this interface, if any.
    const Global* find(std::string_view interface) const;
};
Result<Globals> read_globals(wl_display* display);

// Active outputs in the order the compositor announced them; fails without xdg-output or when
// the connection fails. Outputs of zero size and outputs without a name are left out.
Result<std::vector<Monitor>> list_monitors(wl_display* display, const Globals& globals);
std::optional<Monitor> find_monitor(wl_display* display, const Globals& globals, uint32_t id);

}  // namespace qv::wayland
