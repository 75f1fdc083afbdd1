// The X11 form of event synthesis: the XTest events one action becomes, on a Display the caller
// opened (one thread per Display). input::platform::desktop and targeted open $DISPLAY for each
// action and use these; tests and benchmarks may call them on their own connection.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "core/src/input/input.h"

namespace qv::input::platform {

// One synthetic event: a pointer motion to root-window pixels (x, y), or a button (1 left, 3
// right, 4 scroll up, 5 scroll down) or a keycode going down or up where the pointer is.
struct Event {
    enum class Type { motion, button_down, button_up, key_down, key_up };
    Type type;
    int x = 0, y = 0;
    unsigned detail = 0;  // button or keycode
};

// Posts the event if there is one; true if there was one and XTest took it.
bool post(Display* display, const std::optional<Event>& event);

// One key press: holds the modifiers of `modifiers` (ShiftMask, ControlMask), presses and releases
// `keysym`'s keycode, releases the modifiers. Fails without posting anything when the keysym or a
// modifier has no keycode. True if every event was posted.
bool chord(Display* display, KeySym keysym, unsigned modifiers);

// The X11 forms of input::platform::desktop and targeted, which choose between the backends.
bool desktop_x11(const InputAction& action);
bool targeted_x11(const InputAction& action, uint32_t display);

}  // namespace qv::input::platform
