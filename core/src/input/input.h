// The input command language: one short line of text per remote action (pointer, drag, text, key,
// shortcut). Parsing is pure and thread-safe. The platform functions inject the action into the
// local display; any thread may call them (callers hold their own locks). The X11 backend runs one
// action at a time, keeps nothing but the keycodes it lends to text (typing_x11.h), and has its
// event primitives in events_x11.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv::input {

enum class Verb { move, click, right, up, down };

struct Pointer {
    Verb verb;
    uint16_t x, y;
    bool operator==(const Pointer&) const = default;
};
struct Drag {
    uint16_t x1, y1, x2, y2;
    bool operator==(const Drag&) const = default;
};
struct Text {
    std::string text;  // 1 to 512 bytes of UTF-8, no control characters
    bool operator==(const Text&) const = default;
};
struct Key {
    uint8_t code;  // Windows virtual-key number: 8, 9, 13, 27, 37-40, 46
    bool operator==(const Key&) const = default;
};
struct Chord {
    bool primary, shift;
    uint16_t code;
    bool operator==(const Chord&) const = default;
};

using InputAction = std::variant<Pointer, Drag, Text, Key, Chord>;

// A line of the phone page's language; refuses "shortcut" lines.
std::optional<InputAction> parse(std::string_view line);
// The same, plus the viewer's "shortcut MODIFIER CODE".
std::optional<InputAction> peer_action(std::string_view line);

namespace platform {

// Both true if every event was posted. Without permission (see the backend) nothing is posted.
// Injects into the only active monitor; fails with none or several, or without permission.
bool desktop(const InputAction& action);
// Injects into the monitor with this id (see common/monitors.h).
bool targeted(const InputAction& action, uint32_t display);

}  // namespace platform
}  // namespace qv::input
