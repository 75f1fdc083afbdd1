// Planning how a text is typed on an X keyboard: characters found on the keyboard map use their
// own keycode (with Shift for the second level); the others borrow spare keycodes, two characters
// each (the second with Shift), remapped in batches so that no borrowed keycode changes meaning
// while its strokes may still be in flight. Pure: the X11 backend feeds it the map it read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::input::x11 {

// The X keysym of a Unicode character: Latin-1 keysyms equal their code point, the rest use the
// Unicode keysym range (0x01000000 + code point).
uint32_t keysym_for(char32_t cp);

// Code points of valid UTF-8 text; nullopt for anything else.
std::optional<std::u32string> code_points(std::string_view utf8);

struct Stroke {
    uint8_t keycode;
    bool shift;
    bool operator==(const Stroke&) const = default;
};

// A borrowed keycode's two levels; a keycode lent for one character holds it on both.
struct Remap {
    uint8_t keycode;
    uint32_t keysym, shifted;
    bool operator==(const Remap&) const = default;
};

// One batch: remap these spare keycodes, then type these strokes.
struct Batch {
    std::vector<Remap> remaps;
    std::vector<Stroke> strokes;
};

// Where a keysym sits on the current keyboard map: its keycode and whether Shift reaches it.
using Lookup = std::function<std::optional<Stroke>(uint32_t keysym)>;

// The batches that type `text` in order, borrowing `spares` in their order. A batch ends when a
// character needs a spare level and every level of the spares holds another character of the
// batch. Fails (nullopt) when a character needs a spare keycode and there is none.
std::optional<std::vector<Batch>> plan_text(const std::u32string& text, const Lookup& lookup,
                                            const std::vector<uint8_t>& spares);

}  // namespace qv::input::x11
