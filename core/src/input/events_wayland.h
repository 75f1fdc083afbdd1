// The Wayland form of event synthesis, for wlroots compositors (sway and the others built on
// wlroots): the virtual pointer (zwlr_virtual_pointer_v1) and the virtual keyboard
// (zwp_virtual_keyboard_v1) on $WAYLAND_DISPLAY, monitors from xdg-output
// (common/monitors_wayland.h). "Trusted" means the compositor offers both managers and a seat.
// The connection and its two devices are made on first use and kept for the process; a failed
// connection, or another WAYLAND_DISPLAY, makes a new one on the next action. Any thread; one
// action at a time under the backend's own lock.
#pragma once

#include <cstdint>

#include "core/src/input/input.h"

namespace qv::input::platform {

bool desktop_wayland(const InputAction& action);
bool targeted_wayland(const InputAction& action, uint32_t display);

}  // namespace qv::input::platform
