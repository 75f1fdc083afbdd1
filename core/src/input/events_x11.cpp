// X11 backend of input injection: XTest on $DISPLAY, monitors from XRandR 1.5 (common/monitors.h).
// Each action opens its own trusted connection (see session_x11.h), under the backend's display
// lock; without a trusted connection nothing at all is posted. Text goes through typing_x11.h.
#include "core/src/input/events_x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/monitors.h"
#include "core/src/input/input.h"
#include "core/src/input/session_x11.h"
#include "core/src/input/typing_x11.h"

namespace qv::input::platform {
namespace {

using x11::Connection;

// 0 and 65535 are the first and the last pixel of the monitor; positions round to the nearest.
int to_pixel(int origin, int size, double coordinate) {
    return origin + static_cast<int>(std::lround((size - 1) * coordinate / 65535.0));
}

Event motion(const qv::x11::Monitor& m, double x, double y) {
    return {Event::Type::motion, to_pixel(m.x, m.width, x), to_pixel(m.y, m.height, y), 0};
}

Event button(Event::Type type, unsigned b) {
    return {type, 0, 0, b};
}

// A press and a release where the pointer is; without the press, no release.
bool press(Display* d, unsigned b) {
    return post(d, button(Event::Type::button_down, b)) &&
           post(d, button(Event::Type::button_up, b));
}

bool pointer(Display* d, const qv::x11::Monitor& m, const Pointer& p) {
    if (!post(d, motion(m, p.x, p.y))) return false;
    switch (p.verb) {
        case Verb::move:
            return true;
        case Verb::click:
            return press(d, Button1);
        case Verb::right:
            return press(d, Button3);
        case Verb::up:
            return press(d, Button4);  // one notch up
        case Verb::down:
            return press(d, Button5);  // one notch down
    }
    return false;
}

// XTest presses where the pointer is, so the drag is a motion to the start, the press, the 13
// intermediate motions, the motion to the end and the release: the 15 points start + (end −
// start) × t ÷ 14, each posted. Every event is attempted.
bool drag(Display* d, const qv::x11::Monitor& m, const Drag& g) {
    constexpr int kSteps = 14;
    bool ok = true;
    for (int t = 0; t <= kSteps; ++t) {
        double x = g.x1 + (double(g.x2) - g.x1) * t / kSteps;
        double y = g.y1 + (double(g.y2) - g.y1) * t / kSteps;
        ok = post(d, motion(m, x, y)) && ok;
        if (t == 0) ok = post(d, button(Event::Type::button_down, Button1)) && ok;
    }
    return post(d, button(Event::Type::button_up, Button1)) && ok;
}

// Key numbers to the X keysyms of the same keys; Delete is the forward delete.
std::optional<KeySym> key_keysym(uint16_t code) {
    switch (code) {
        case 8:
            return XK_BackSpace;
        case 9:
            return XK_Tab;
        case 13:
            return XK_Return;
        case 27:
            return XK_Escape;
        case 37:
            return XK_Left;
        case 38:
            return XK_Up;
        case 39:
            return XK_Right;
        case 40:
            return XK_Down;
        case 46:
            return XK_Delete;
        default:
            return std::nullopt;
    }
}

// "primary" is Control on Linux: with a letter the Control shortcut of that letter, with an arrow
// Control+arrow (word movement). Code 89 is redo, Control+Shift+Z. "shift" adds Shift.
bool shortcut(Display* d, const Chord& c) {
    unsigned modifiers = (c.primary ? ControlMask : 0u) | (c.shift ? ShiftMask : 0u);
    KeySym ks;
    if (c.code == 9 || (c.code >= 37 && c.code <= 40)) {
        ks = *key_keysym(c.code);
    } else if (c.code == 89) {
        ks = XK_z;
        modifiers |= ShiftMask;
    } else if (c.code >= 'A' && c.code <= 'Z') {
        ks = XK_a + (c.code - 'A');
    } else {
        return false;
    }
    return chord(d, ks, modifiers);
}

// The customer's Caps Lock and NumLock would change what keyboard actions mean (the case of a
// text, the modifiers of a chord), so they are unlocked for the strokes and locked again right
// after them, on the same connection, so each stroke is handled between the two.
class LocksReleased {
  public:
    explicit LocksReleased(Display* d) : d_(d) {
        XkbStateRec state{};
        if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return;
        held_ = state.locked_mods & (LockMask | XkbKeysymToModifiers(d, XK_Num_Lock));
        if (held_) XkbLockModifiers(d, XkbUseCoreKbd, held_, 0);
    }
    ~LocksReleased() {
        if (held_) XkbLockModifiers(d_, XkbUseCoreKbd, held_, held_);
    }
    LocksReleased(const LocksReleased&) = delete;
    LocksReleased& operator=(const LocksReleased&) = delete;

  private:
    Display* d_;
    unsigned held_ = 0;
};

bool inject(Connection& c, const qv::x11::Monitor& m, const InputAction& action) {
    Display* d = c.display();
    std::optional<LocksReleased> locks;
    if (!std::holds_alternative<Pointer>(action) && !std::holds_alternative<Drag>(action)) {
        locks.emplace(d);
    }
    bool ok = std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Pointer>) return pointer(d, m, a);
            if constexpr (std::is_same_v<T, Drag>) return drag(d, m, a);
            if constexpr (std::is_same_v<T, Text>) return x11::type_text(c, a.text);
            if constexpr (std::is_same_v<T, Key>) {
                auto ks = key_keysym(a.code);
                return ks && chord(d, *ks, 0);
            }
            if constexpr (std::is_same_v<T, Chord>) return shortcut(d, a);
            return false;
        },
        action);
    locks.reset();
    return c.sync() && ok;
}

}  // namespace

bool post(Display* d, const std::optional<Event>& event) {
    if (!d || !event) return false;
    switch (event->type) {
        case Event::Type::motion:
            return XTestFakeMotionEvent(d, DefaultScreen(d), event->x, event->y, CurrentTime) != 0;
        case Event::Type::button_down:
        case Event::Type::button_up:
            return XTestFakeButtonEvent(d, event->detail, event->type == Event::Type::button_down,
                                        CurrentTime) != 0;
        case Event::Type::key_down:
        case Event::Type::key_up:
            return XTestFakeKeyEvent(d, event->detail, event->type == Event::Type::key_down,
                                     CurrentTime) != 0;
    }
    return false;
}

bool chord(Display* d, KeySym keysym, unsigned modifiers) {
    if (!d) return false;
    KeyCode key = XKeysymToKeycode(d, keysym);
    if (!key) return false;
    std::vector<KeyCode> held;
    if (modifiers & ControlMask) held.push_back(x11::modifier_keycode(d, ControlMapIndex));
    if (modifiers & ShiftMask) held.push_back(x11::modifier_keycode(d, ShiftMapIndex));
    if (std::find(held.begin(), held.end(), KeyCode{0}) != held.end()) return false;
    auto key_event = [](Event::Type type, KeyCode kc) { return Event{type, 0, 0, kc}; };
    bool ok = true;
    for (KeyCode kc : held) ok = post(d, key_event(Event::Type::key_down, kc)) && ok;
    ok = post(d, key_event(Event::Type::key_down, key)) && ok;
    ok = post(d, key_event(Event::Type::key_up, key)) && ok;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        ok = post(d, key_event(Event::Type::key_up, *it)) && ok;
    }
    return ok;
}

bool desktop_x11(const InputAction& action) {
    std::lock_guard lock(x11::display_mutex());
    auto c = Connection::trusted();
    if (!c) return false;
    auto monitors = qv::x11::list_monitors(c->display());
    if (!monitors || monitors->size() != 1) return false;
    return inject(*c, monitors->front(), action);
}

bool targeted_x11(const InputAction& action, uint32_t display) {
    std::lock_guard lock(x11::display_mutex());
    auto c = Connection::trusted();
    if (!c) return false;
    auto monitor = qv::x11::find_monitor(c->display(), display);
    if (!monitor) return false;
    return inject(*c, *monitor, action);
}

}  // namespace qv::input::platform
