// Input carried out by the screen helper through the desktop portal's remote desktop (GNOME, KDE:
// compositors without the wlroots virtual devices). The portal's session belongs to the helper,
// which shares the monitor in that same session, so QVCore hands each action over as event lines
// the helper passes on to the portal:
//   "I M x y"        pointer to x, y of the shared monitor, 0 to 65535 each (its first and last
//   pixel) "I B code 1|0"   a pointer button (evdev code) pressed or released "I W steps"      the
//   vertical wheel, in notches (negative: up) "I K code 1|0"   a key (evdev code) pressed or
//   released "I T cp"         one character typed (its Unicode code point) "I ."            the end
//   of the action; the helper answers "INPUT 1" (carried out) or "INPUT 0"
// portal_lines is pure. The relay (set_portal_relay) is the screen helper's, set while a host
// helper that carries out input this way runs; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/input/input.h"

namespace qv::input::platform {

// The event lines of one action, "I ." last; nothing when the action has no such form (a
// shortcut key other than the letters, arrows, Tab and redo).
std::optional<std::vector<std::string>> portal_lines(const InputAction& action);

// Carries out the lines of one action, true when the helper answered that it did.
using PortalRelay = std::function<bool(const std::vector<std::string>& lines)>;

// While set, every action goes to the relay instead of the local display (an empty function
// removes it).
void set_portal_relay(PortalRelay relay);
// The relay's answer for `action`; nothing when no relay is set.
std::optional<bool> through_portal_relay(const InputAction& action);

}  // namespace qv::input::platform
