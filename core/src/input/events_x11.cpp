// X11 backend of input injection: XTest on $DISPLAY, monitors from XRandR 1.5 (common/monitors.h).
// Each action opens its own connection, so the functions keep no state and any thread may call
// them. "Trusted" means: not a Wayland session, the display opens, and it offers XTEST; otherwise
// nothing at all is posted.
#include "core/src/input/events_x11.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/monitors.h"
#include "core/src/input/input.h"
#include "core/src/input/text_plan.h"

namespace input::platform {
namespace {

// Receivers refetch the keyboard map when they handle the MappingNotify of a remap, which may be
// some time after the server delivered the strokes; a remapped keycode keeps its meaning this long
// after its batch was synchronised before it changes again.
constexpr auto kRemapSettle = std::chrono::milliseconds(20);

// Xlib reports protocol errors through one process-wide handler, whose default ends the process.
// Errors on connections of this module only mark the action on that thread as failed; errors on
// anyone else's connection go to the handler that was there before.
std::mutex g_mutex;
std::unordered_set<Display*> g_ours;
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io = nullptr;
thread_local bool t_failed = false;

bool ours(Display* d) {
    std::lock_guard lock(g_mutex);
    return g_ours.count(d) != 0;
}

int on_error(Display* d, XErrorEvent* e) {
    if (ours(d)) {
        t_failed = true;
        return 0;
    }
    return g_previous_error ? g_previous_error(d, e) : 0;
}

int on_io_error(Display* d) {
    if (ours(d)) {
        t_failed = true;
        return 0;
    }
    return g_previous_io ? g_previous_io(d) : 0;
}

// A lost connection ends the action, not the process: returning leaves the display marked dead.
void on_io_exit(Display*, void*) { t_failed = true; }

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_previous_error = XSetErrorHandler(on_error);
        g_previous_io = XSetIOErrorHandler(on_io_error);
    });
}

// A trusted connection to $DISPLAY for one action.
class Session {
public:
    static std::optional<Session> open() {
        if (qv::x11::wayland_session()) return std::nullopt;
        install_handlers();
        Display* d = XOpenDisplay(nullptr);
        if (!d) return std::nullopt;
        {
            std::lock_guard lock(g_mutex);
            g_ours.insert(d);
        }
        XSetIOErrorExitHandler(d, on_io_exit, nullptr);
        t_failed = false;
        Session s(d);
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor) || t_failed) {
            return std::nullopt;
        }
        return s;
    }

    Session(Session&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
    Session& operator=(Session&&) = delete;
    ~Session() {
        if (!d_) return;
        XCloseDisplay(d_);
        std::lock_guard lock(g_mutex);
        g_ours.erase(d_);
    }

    Display* display() const { return d_; }

    // Waits until the server has handled everything sent; true if nothing failed on the way.
    bool sync() {
        XSync(d_, False);
        return !t_failed;
    }

private:
    explicit Session(Display* d) : d_(d) {}
    Display* d_;
};

int to_pixel(int origin, int size, double coordinate) {
    return origin + static_cast<int>(std::lround((size - 1) * coordinate / 65535.0));
}

Event motion(const qv::x11::Monitor& m, double x, double y) {
    return {Event::Type::motion, to_pixel(m.x, m.width, x), to_pixel(m.y, m.height, y), 0};
}

bool click(Display* d, unsigned button) {
    bool down = post(d, Event{Event::Type::button_down, 0, 0, button});
    if (!down) return false;
    return post(d, Event{Event::Type::button_up, 0, 0, button});
}

bool pointer(Session& s, const qv::x11::Monitor& m, const Pointer& p) {
    Display* d = s.display();
    if (!post(d, motion(m, p.x, p.y))) return false;
    switch (p.verb) {
        case Verb::move: return true;
        case Verb::click: return click(d, Button1);
        case Verb::right: return click(d, Button3);
        case Verb::up: return click(d, Button4);
        case Verb::down: return click(d, Button5);
    }
    return false;
}

// XTest presses where the pointer is, so the drag is a motion to the start, the press, the
// intermediate motions, a motion to the end and the release: fifteen points, each posted.
bool drag(Session& s, const qv::x11::Monitor& m, const Drag& g) {
    Display* d = s.display();
    constexpr int kSteps = 14;
    bool ok = true;
    for (int t = 0; t <= kSteps; ++t) {
        double x = g.x1 + (double(g.x2) - g.x1) * t / kSteps;
        double y = g.y1 + (double(g.y2) - g.y1) * t / kSteps;
        ok = post(d, motion(m, x, y)) && ok;
        if (t == 0) ok = post(d, Event{Event::Type::button_down, 0, 0, Button1}) && ok;
    }
    return post(d, Event{Event::Type::button_up, 0, 0, Button1}) && ok;
}

std::optional<KeySym> key_keysym(uint8_t code) {
    switch (code) {
        case 8: return XK_BackSpace;
        case 9: return XK_Tab;
        case 13: return XK_Return;
        case 27: return XK_Escape;
        case 37: return XK_Left;
        case 38: return XK_Up;
        case 39: return XK_Right;
        case 40: return XK_Down;
        case 46: return XK_Delete;
        default: return std::nullopt;
    }
}

bool key(Session& s, const Key& k) {
    auto ks = key_keysym(k.code);
    return ks && chord(s.display(), *ks, 0);
}

// "primary" is Control on Linux, for letters (the shortcut of that letter) and arrows (word
// movement) alike; code 89 is redo, Control+Shift+Z.
bool shortcut(Session& s, const Chord& c) {
    KeySym ks;
    unsigned modifiers = (c.primary ? ControlMask : 0u) | (c.shift ? ShiftMask : 0u);
    if (c.code == 9) {
        ks = XK_Tab;
    } else if (c.code >= 37 && c.code <= 40) {
        ks = *key_keysym(static_cast<uint8_t>(c.code));
    } else if (c.code == 89) {
        ks = XK_z;
        modifiers |= ShiftMask;
    } else if (c.code >= 'A' && c.code <= 'Z') {
        ks = XK_a + (c.code - 'A');
    } else {
        return false;
    }
    return chord(s.display(), ks, modifiers);
}

KeyCode modifier_keycode(Display* d, int index) {
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return 0;
    KeyCode kc = 0;
    for (int i = 0; i < map->max_keypermod && !kc; ++i) {
        kc = map->modifiermap[index * map->max_keypermod + i];
    }
    XFreeModifiermap(map);
    return kc;
}

// The core keyboard map, read once per text.
struct Keymap {
    int min = 0, max = 0, per = 0;
    std::unordered_map<uint32_t, x11::Stroke> levels;  // keysym -> first keycode reaching it
    std::vector<uint8_t> spares;                         // keycodes without any keysym

    bool read(Display* d) {
        XDisplayKeycodes(d, &min, &max);
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!syms || per < 1) return false;
        // Level one of every keycode first, so a keysym found there is typed without Shift. A
        // missing second level of a letter is its upper case, as the core protocol defines.
        for (int level = 0; level < 2; ++level) {
            for (int kc = min; kc <= max; ++kc) {
                const KeySym* row = syms + (kc - min) * per;
                KeySym first = row[0], second = per >= 2 ? row[1] : NoSymbol;
                if (second == NoSymbol) XConvertCase(row[0], &first, &second);
                KeySym ks = level == 0 ? first : (second != first ? second : NoSymbol);
                if (ks != NoSymbol) {
                    levels.emplace(static_cast<uint32_t>(ks),
                                   x11::Stroke{static_cast<uint8_t>(kc), level == 1});
                }
            }
        }
        for (int kc = min; kc <= max; ++kc) {
            const KeySym* row = syms + (kc - min) * per;
            if (std::all_of(row, row + per, [](KeySym k) { return k == NoSymbol; })) {
                spares.push_back(static_cast<uint8_t>(kc));
            }
        }
        XFree(syms);
        return true;
    }
};

// Sets each keycode to the keysym on both levels (NoSymbol restores a spare), one request per run
// of consecutive keycodes.
void remap(Display* d, std::vector<x11::Remap> remaps) {
    std::sort(remaps.begin(), remaps.end(),
              [](const x11::Remap& a, const x11::Remap& b) { return a.keycode < b.keycode; });
    size_t i = 0;
    while (i < remaps.size()) {
        size_t j = i + 1;
        while (j < remaps.size() && remaps[j].keycode == remaps[j - 1].keycode + 1) ++j;
        std::vector<KeySym> syms;
        for (size_t k = i; k < j; ++k) {
            syms.push_back(remaps[k].keysym);
            syms.push_back(remaps[k].keysym);
        }
        XChangeKeyboardMapping(d, remaps[i].keycode, 2, syms.data(), static_cast<int>(j - i));
        i = j;
    }
}

bool text(Session& s, const Text& t) {
    Display* d = s.display();
    auto cps = x11::code_points(t.text);
    if (!cps || cps->empty()) return false;
    Keymap map;
    if (!map.read(d)) return false;
    auto lookup = [&](uint32_t ks) -> std::optional<x11::Stroke> {
        auto it = map.levels.find(ks);
        if (it == map.levels.end()) return std::nullopt;
        return it->second;
    };
    auto batches = x11::plan_text(*cps, lookup, map.spares);
    if (!batches) return false;
    KeyCode shift = 0;
    bool needs_shift = std::any_of(batches->begin(), batches->end(), [](const x11::Batch& b) {
        return std::any_of(b.strokes.begin(), b.strokes.end(),
                           [](const x11::Stroke& k) { return k.shift; });
    });
    if (needs_shift && !(shift = modifier_keycode(d, ShiftMapIndex))) return false;

    std::vector<x11::Remap> borrowed;
    bool ok = true;
    for (const auto& batch : *batches) {
        if (!batch.remaps.empty()) {
            remap(d, batch.remaps);
            for (const auto& r : batch.remaps) borrowed.push_back({r.keycode, NoSymbol});
        }
        for (const auto& k : batch.strokes) {
            if (k.shift) ok = post(d, Event{Event::Type::key_down, 0, 0, shift}) && ok;
            ok = post(d, Event{Event::Type::key_down, 0, 0, k.keycode}) && ok;
            ok = post(d, Event{Event::Type::key_up, 0, 0, k.keycode}) && ok;
            if (k.shift) ok = post(d, Event{Event::Type::key_up, 0, 0, shift}) && ok;
            if (!ok) break;
        }
        if (!batch.remaps.empty()) {
            ok = s.sync() && ok;
            std::this_thread::sleep_for(kRemapSettle);
        }
        if (!ok) break;
    }
    if (!borrowed.empty()) {
        std::sort(borrowed.begin(), borrowed.end(),
                  [](const x11::Remap& a, const x11::Remap& b) { return a.keycode < b.keycode; });
        borrowed.erase(std::unique(borrowed.begin(), borrowed.end()), borrowed.end());
        remap(d, borrowed);
    }
    return ok;
}

bool inject(Session& s, const qv::x11::Monitor& m, const InputAction& action) {
    bool ok = std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Pointer>) return pointer(s, m, a);
            if constexpr (std::is_same_v<T, Drag>) return drag(s, m, a);
            if constexpr (std::is_same_v<T, Text>) return text(s, a);
            if constexpr (std::is_same_v<T, Key>) return key(s, a);
            if constexpr (std::is_same_v<T, Chord>) return shortcut(s, a);
            return false;
        },
        action);
    return s.sync() && ok;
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
    if (modifiers & ControlMask) held.push_back(modifier_keycode(d, ControlMapIndex));
    if (modifiers & ShiftMask) held.push_back(modifier_keycode(d, ShiftMapIndex));
    if (std::count(held.begin(), held.end(), KeyCode{0})) return false;
    bool ok = true;
    for (KeyCode kc : held) ok = post(d, Event{Event::Type::key_down, 0, 0, kc}) && ok;
    ok = post(d, Event{Event::Type::key_down, 0, 0, key}) && ok;
    ok = post(d, Event{Event::Type::key_up, 0, 0, key}) && ok;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        ok = post(d, Event{Event::Type::key_up, 0, 0, *it}) && ok;
    }
    return ok;
}

bool desktop(const InputAction& action) {
    auto s = Session::open();
    if (!s) return false;
    auto monitors = qv::x11::list_monitors(s->display());
    if (!monitors || monitors->size() != 1) return false;
    return inject(*s, monitors->front(), action);
}

bool targeted(const InputAction& action, uint32_t display) {
    auto s = Session::open();
    if (!s) return false;
    auto monitor = qv::x11::find_monitor(s->display(), display);
    if (!monitor) return false;
    return inject(*s, *monitor, action);
}

}  // namespace input::platform
