#include "core/src/input/events_wayland.h"

#include <sys/mman.h>
#include <unistd.h>
#include <virtual-keyboard-client-protocol.h>
#include <virtual-pointer-client-protocol.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/monitors_wayland.h"
#include "core/src/input/keymap_wayland.h"

namespace qv::input::platform {
namespace {

using qv::wayland::Monitor;
using wayland::Fixed;
using wayland::Stroke;

// Linux input event codes (linux/input-event-codes.h), the buttons the wire carries.
constexpr uint32_t kButtonLeft = 0x110;
constexpr uint32_t kButtonRight = 0x111;
constexpr uint32_t kPressed = 1, kReleased = 0;
// One notch of a wheel, in the units wl_pointer.axis uses.
constexpr double kNotch = 15.0;
constexpr uint32_t kKeymapXkbV1 = 1;
// The modifier bits of the uploaded maps: their modifiers come in the core order, Shift first,
// then Lock and Control.
constexpr uint32_t kShiftMask = 1u << 0, kControlMask = 1u << 2;

uint32_t millis() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A memory file with the keymap text and its final NUL, as the compositor maps it.
Fd keymap_file(const std::string& text) {
    Fd fd(memfd_create("quorvane-keymap", MFD_CLOEXEC));
    if (!fd.valid()) return {};
    const size_t size = text.size() + 1;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd.get(), text.c_str() + done, size - done);
        if (n <= 0) return {};
        done += static_cast<size_t>(n);
    }
    return fd;
}

// The connection to the compositor with one virtual pointer and one virtual keyboard.
class Session {
  public:
    ~Session() {
        if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (keyboard_manager_) zwp_virtual_keyboard_manager_v1_destroy(keyboard_manager_);
        if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
        if (pointer_manager_) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager_);
        if (seat_) wl_seat_destroy(seat_);
        if (globals_.registry) wl_registry_destroy(globals_.registry);
        if (display_) wl_display_disconnect(display_);
    }

    static std::unique_ptr<Session> open(const std::string& name) {
        auto s = std::unique_ptr<Session>(new Session);
        s->name_ = name;
        s->display_ = wl_display_connect(name.c_str());
        if (!s->display_) return nullptr;
        auto globals = qv::wayland::read_globals(s->display_);
        if (!globals) return nullptr;
        s->globals_ = std::move(*globals);
        const auto* seat = s->globals_.find(wl_seat_interface.name);
        const auto* pm = s->globals_.find(zwlr_virtual_pointer_manager_v1_interface.name);
        const auto* km = s->globals_.find(zwp_virtual_keyboard_manager_v1_interface.name);
        if (!seat || !pm || !km) return nullptr;
        wl_registry* r = s->globals_.registry;
        s->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, seat->name, &wl_seat_interface, 1));
        s->pointer_manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(r, pm->name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        s->keyboard_manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(r, km->name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        s->pointer_ =
            zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s->pointer_manager_, s->seat_);
        s->keyboard_ =
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s->keyboard_manager_, s->seat_);
        if (!s->sync()) return nullptr;
        return s;
    }

    const std::string& name() const { return name_; }
    bool failed() const { return wl_display_get_error(display_) != 0; }
    // Waits until the compositor has handled every request sent; true if none failed.
    bool sync() { return wl_display_roundtrip(display_) >= 0 && !failed(); }

    Result<std::vector<Monitor>> monitors() {
        return qv::wayland::list_monitors(display_, globals_);
    }

    // Pointer events. Positions are in the compositor's global space; the virtual pointer's
    // absolute motion addresses the box around every output, here at the centre of the pixel.
    void set_layout(const std::vector<Monitor>& all) {
        int x0 = all.front().x, y0 = all.front().y, x1 = x0, y1 = y0;
        for (const auto& m : all) {
            x0 = std::min(x0, m.x);
            y0 = std::min(y0, m.y);
            x1 = std::max(x1, m.x + m.width);
            y1 = std::max(y1, m.y + m.height);
        }
        box_ = {x0, y0, x1 - x0, y1 - y0};
    }
    void motion(int x, int y) {
        const auto at = [](int p, int origin, int size) {
            return static_cast<uint32_t>(std::clamp(2 * (p - origin) + 1, 0, 2 * size - 1));
        };
        zwlr_virtual_pointer_v1_motion_absolute(
            pointer_, millis(), at(x, box_.x, box_.width), at(y, box_.y, box_.height),
            static_cast<uint32_t>(2 * box_.width), static_cast<uint32_t>(2 * box_.height));
        zwlr_virtual_pointer_v1_frame(pointer_);
    }
    void button(uint32_t b, uint32_t state) {
        zwlr_virtual_pointer_v1_button(pointer_, millis(), b, state);
        zwlr_virtual_pointer_v1_frame(pointer_);
    }
    // One wheel notch: negative steps scroll up.
    void wheel(int steps) {
        zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(pointer_, millis(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                              wl_fixed_from_double(kNotch * steps), steps);
        zwlr_virtual_pointer_v1_frame(pointer_);
    }

    // Keyboard: the map with these extra keysyms, uploaded unless it is the current one.
    bool use_keymap(const std::vector<uint32_t>& extra) {
        if (keymap_ && *keymap_ == extra) return true;
        const std::string text = wayland::keymap_text(extra);
        Fd fd = keymap_file(text);
        if (!fd.valid()) return false;
        zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapXkbV1, fd.get(),
                                       static_cast<uint32_t>(text.size() + 1));
        keymap_ = extra;
        return true;
    }
    void key(uint32_t code, uint32_t state) {
        zwp_virtual_keyboard_v1_key(keyboard_, millis(), code, state);
    }
    // A key press with Shift and Control held around it as asked. The virtual keyboard leaves
    // the modifier state to its client: the modifier keys go down, the state follows, then the
    // key, and everything is released in the reverse order.
    void press(uint32_t code, bool shift, bool control) {
        const uint32_t mods = (shift ? kShiftMask : 0u) | (control ? kControlMask : 0u);
        if (control) key(static_cast<uint32_t>(Fixed::control), kPressed);
        if (shift) key(static_cast<uint32_t>(Fixed::shift), kPressed);
        if (mods) zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
        key(code, kPressed);
        key(code, kReleased);
        if (shift) key(static_cast<uint32_t>(Fixed::shift), kReleased);
        if (control) key(static_cast<uint32_t>(Fixed::control), kReleased);
        if (mods) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    }
    // The keymap a text part needs, then its strokes.
    bool type(const std::vector<wayland::TextPart>& parts) {
        for (const auto& part : parts) {
            if (!use_keymap(part.extra)) return false;
            for (const Stroke& s : part.strokes) press(s.key, s.shift, false);
        }
        return true;
    }
    // A fixed key or a letter with Control and Shift as asked: the current map has them all.
    bool chord(uint32_t code, bool control, bool shift) {
        if (!keymap_ && !use_keymap({})) return false;
        press(code, shift, control);
        return true;
    }

  private:
    Session() = default;

    struct Box {
        int x = 0, y = 0, width = 1, height = 1;
    };

    std::string name_;
    wl_display* display_ = nullptr;
    qv::wayland::Globals globals_;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointer_manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::optional<std::vector<uint32_t>> keymap_;  // extra keysyms of the uploaded map
    Box box_;
};

std::mutex g_mutex;
std::unique_ptr<Session> g_session;  // guarded by g_mutex

// The session for $WAYLAND_DISPLAY, made anew when there is none yet, it failed, or the
// variable names another compositor.
Session* session() {
    const char* wd = std::getenv("WAYLAND_DISPLAY");
    if (!wd || !*wd) {
        g_session.reset();
        return nullptr;
    }
    if (g_session && (g_session->name() != wd || g_session->failed())) g_session.reset();
    if (!g_session) g_session = Session::open(wd);
    return g_session.get();
}

// 0 and 65535 are the first and the last pixel of the monitor; positions round to the nearest.
int to_pixel(int origin, int size, double coordinate) {
    return origin + static_cast<int>(std::lround((size - 1) * coordinate / 65535.0));
}

bool pointer(Session& s, const Monitor& m, const Pointer& p) {
    s.motion(to_pixel(m.x, m.width, p.x), to_pixel(m.y, m.height, p.y));
    switch (p.verb) {
        case Verb::move:
            return true;
        case Verb::click:
        case Verb::right: {
            const uint32_t b = p.verb == Verb::click ? kButtonLeft : kButtonRight;
            s.button(b, kPressed);
            s.button(b, kReleased);
            return true;
        }
        case Verb::up:
            s.wheel(-1);
            return true;
        case Verb::down:
            s.wheel(1);
            return true;
    }
    return false;
}

// A motion to the start, the press, the 13 intermediate motions, the motion to the end and the
// release: the 15 points start + (end − start) × t ÷ 14.
void drag(Session& s, const Monitor& m, const Drag& g) {
    constexpr int kSteps = 14;
    for (int t = 0; t <= kSteps; ++t) {
        const double x = g.x1 + (double(g.x2) - g.x1) * t / kSteps;
        const double y = g.y1 + (double(g.y2) - g.y1) * t / kSteps;
        s.motion(to_pixel(m.x, m.width, x), to_pixel(m.y, m.height, y));
        if (t == 0) s.button(kButtonLeft, kPressed);
    }
    s.button(kButtonLeft, kReleased);
}

bool shortcut(Session& s, const Chord& c) {
    auto key = wayland::chord_key(c.code, c.shift);
    return key && s.chord(key->code, c.primary, key->shift);
}

bool inject(Session& s, const std::vector<Monitor>& all, const Monitor& m,
            const InputAction& action) {
    s.set_layout(all);
    const bool ok = std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Pointer>) return pointer(s, m, a);
            if constexpr (std::is_same_v<T, Drag>) {
                drag(s, m, a);
                return true;
            }
            if constexpr (std::is_same_v<T, Text>) {
                // The whole text is planned before anything is sent.
                auto parts = wayland::plan_text(a.text);
                return parts && s.type(*parts);
            }
            if constexpr (std::is_same_v<T, Key>) {
                auto code = wayland::key_code(a.code);
                return code && s.chord(*code, false, false);
            }
            if constexpr (std::is_same_v<T, Chord>) return shortcut(s, a);
            return false;
        },
        action);
    return s.sync() && ok;
}

}  // namespace

bool desktop_wayland(const InputAction& action) {
    std::lock_guard lock(g_mutex);
    Session* s = session();
    if (!s) return false;
    auto monitors = s->monitors();
    if (!monitors || monitors->size() != 1) return false;
    return inject(*s, *monitors, monitors->front(), action);
}

bool targeted_wayland(const InputAction& action, uint32_t display) {
    std::lock_guard lock(g_mutex);
    Session* s = session();
    if (!s) return false;
    auto monitors = s->monitors();
    if (!monitors) return false;
    const Monitor* target = nullptr;
    for (const auto& m : *monitors) {
        if (m.id != display) continue;
        if (target) return false;  // two outputs of one id: neither is meant for sure
        target = &m;
    }
    if (!target) return false;
    return inject(*s, *monitors, *target, action);
}

}  // namespace qv::input::platform
