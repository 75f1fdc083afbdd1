// The keyboard maps the Wayland virtual keyboard uploads: every map holds the same fixed keys
// (Shift, Control, the editing and arrow keys, the letters a–z with A–Z on their Shift level) at
// the key codes of a PC keyboard, plus the characters a text needs, each on a spare key code of
// its own. A text is typed with the map made for it, so no key code is ever lent or changes
// meaning under a receiver: the compositor hands the new map to clients before the strokes that
// use it. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::input::wayland {

// Key codes are evdev codes (the XKB key code less 8), as the virtual keyboard sends them.
enum class Fixed : uint32_t {
    escape = 1,
    backspace = 14,
    tab = 15,
    enter = 28,
    control = 29,
    shift = 42,
    up = 103,
    left = 105,
    right = 106,
    down = 108,
    del = 111,
};

// The key code of a lower-case letter 'a'–'z' (its place on a PC keyboard).
uint32_t letter_key(char lower);

// The key code of a key of the language (Windows virtual-key numbers 8, 9, 13, 27, 37–40, 46).
std::optional<uint32_t> key_code(uint16_t code);

// The key a shortcut presses and whether Shift goes with it: "primary" is Control, as on X11; with
// a letter its Control shortcut, with an arrow Control+arrow; code 89 is redo, Control+Shift+Z.
// Nothing for a code that has no key here.
struct ChordKey {
    uint32_t code;
    bool shift;
};
std::optional<ChordKey> chord_key(uint16_t code, bool shift);

// How many characters besides the fixed keys one map holds.
inline constexpr size_t kSpareKeys = 200;

// The XKB keymap text (xkb_keymap_new_from_string's format) with the fixed keys and `extra`
// keysyms on the spare key codes, in order: extra[i] is on spare_key(i).
std::string keymap_text(const std::vector<uint32_t>& extra);
uint32_t spare_key(size_t index);

struct Stroke {
    uint32_t key;
    bool shift;
    bool operator==(const Stroke&) const = default;
};

// One part of a text: the map's extra keysyms, then these strokes.
struct TextPart {
    std::vector<uint32_t> extra;
    std::vector<Stroke> strokes;
};

// The parts that type the UTF-8 text in order: letters on their fixed keys, every other
// character on a spare key; a new part starts when a character would need more than kSpareKeys
// spare keys. nullopt for empty or invalid UTF-8.
std::optional<std::vector<TextPart>> plan_text(std::string_view utf8);

}  // namespace qv::input::wayland
