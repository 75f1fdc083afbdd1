#include "core/src/input/events_portal.h"

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "common/screen_records.h"
#include "common/utf8.h"
#include "core/src/input/keymap_wayland.h"

namespace qv::input::platform {
namespace {

using wayland::Fixed;

constexpr int kButtonLeft = 0x110;
constexpr int kButtonRight = 0x111;

std::string line(screen_records::Kind kind, uint64_t a = 0, uint64_t b = 0) {
    return screen_records::encode(screen_records::Way::to_host, screen_records::make(kind, a, b));
}
std::string motion(double x, double y) {
    return line(screen_records::Kind::motion, static_cast<uint64_t>(static_cast<int>(x + 0.5)),
                static_cast<uint64_t>(static_cast<int>(y + 0.5)));
}
std::string button(int code, bool pressed) {
    return line(screen_records::Kind::button, static_cast<uint64_t>(code), pressed);
}
std::string key(uint32_t code, bool pressed) {
    return line(screen_records::Kind::key, code, pressed);
}

// A key with Control and Shift held as asked, pressed and released in the order a person does.
void chord(std::vector<std::string>& out, uint32_t code, bool control, bool shift) {
    if (control) out.push_back(key(static_cast<uint32_t>(Fixed::control), true));
    if (shift) out.push_back(key(static_cast<uint32_t>(Fixed::shift), true));
    out.push_back(key(code, true));
    out.push_back(key(code, false));
    if (shift) out.push_back(key(static_cast<uint32_t>(Fixed::shift), false));
    if (control) out.push_back(key(static_cast<uint32_t>(Fixed::control), false));
}

// Never destroyed: a screen helper's thread may still set it while the process exits.
struct Relay {
    std::mutex mutex;
    PortalRelay relay;
};
Relay& g() {
    static Relay* relay = new Relay;
    return *relay;
}

}  // namespace

std::optional<std::vector<std::string>> portal_lines(const InputAction& action) {
    std::vector<std::string> out;
    const bool ok = std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Pointer>) {
                out.push_back(motion(a.x, a.y));
                switch (a.verb) {
                    case Verb::move:
                        break;
                    case Verb::click:
                    case Verb::right: {
                        const int b = a.verb == Verb::click ? kButtonLeft : kButtonRight;
                        out.push_back(button(b, true));
                        out.push_back(button(b, false));
                        break;
                    }
                    case Verb::up:
                        out.push_back(line(screen_records::Kind::wheel, uint64_t{0} - 1));
                        break;
                    case Verb::down:
                        out.push_back(line(screen_records::Kind::wheel, 1));
                        break;
                }
                return true;
            } else if constexpr (std::is_same_v<T, Drag>) {
                // The 15 points start + (end − start) × t ÷ 14, pressed at the first.
                constexpr int kSteps = 14;
                for (int t = 0; t <= kSteps; ++t) {
                    out.push_back(motion(a.x1 + (double(a.x2) - a.x1) * t / kSteps,
                                         a.y1 + (double(a.y2) - a.y1) * t / kSteps));
                    if (t == 0) out.push_back(button(kButtonLeft, true));
                }
                out.push_back(button(kButtonLeft, false));
                return true;
            } else if constexpr (std::is_same_v<T, Text>) {
                for (size_t at = 0; at < a.text.size();) {
                    const auto step = utf8::step(a.text, at);
                    if (step.length == 0) return false;
                    out.push_back(line(screen_records::Kind::text,
                                       utf8::code_point(a.text, at, step.length)));
                    at += step.length;
                }
                return true;
            } else if constexpr (std::is_same_v<T, Key>) {
                auto code = wayland::key_code(a.code);
                if (!code) return false;
                chord(out, *code, false, false);
                return true;
            } else {
                auto key = wayland::chord_key(a.code, a.shift);
                if (!key) return false;
                chord(out, key->code, a.primary, key->shift);
                return true;
            }
        },
        action);
    if (!ok) return std::nullopt;
    out.push_back(line(screen_records::Kind::end_action));
    return out;
}

void set_portal_relay(PortalRelay relay) {
    std::lock_guard lock(g().mutex);
    g().relay = std::move(relay);
}

std::optional<bool> through_portal_relay(const InputAction& action) {
    PortalRelay relay;
    {
        std::lock_guard lock(g().mutex);
        if (!g().relay) return std::nullopt;
        relay = g().relay;
    }
    auto lines = portal_lines(action);
    return lines && relay(*lines);
}

}  // namespace qv::input::platform
