// The viewer's keyboard table: which key presses become shortcut, key and text lines, and which
// one ends the viewer. Keys are X key symbols (GDK's key values are the same numbers); Control and
// Super stand for the primary modifier, Alt for the option modifier. Pure; the viewer's main
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::screen_helper {

struct KeyStroke {
    uint32_t key = 0;        // the key as it is without modifiers (XK_a for Shift+A, XK_Tab, …)
    uint32_t base_char = 0;  // the character of `key` without modifiers (Unicode), 0 if none
    bool primary = false;    // Control or Super held
    bool shift = false;
    bool option = false;  // Alt held
    std::string text;     // the characters the press types (UTF-8), empty if none
};

struct KeyOutcome {
    // `type`: the press types characters; they come from the input method, which composes dead
    // keys and sequences. `line` is then the text line of the press on its own (empty when it
    // types nothing by itself), for a press the input method leaves alone.
    enum class Kind { none, send, quit, type } kind = Kind::none;
    std::string line;
    bool operator==(const KeyOutcome&) const = default;
};

// The shortcut line for a press, if it is one ("shortcut primary 67", …). Only with control.
std::optional<std::string> shortcut_line(const KeyStroke& press, bool control);

// What a key press does in the viewer: a shortcut, F12 (quit, with or without control), a named
// key ("key Enter"), typed text ("text é"), or nothing.
KeyOutcome key_outcome(const KeyStroke& press, bool control);

// "text " and the characters, when there are some and none of them is a control character.
std::optional<std::string> text_line(std::string_view characters);

}  // namespace qv::screen_helper
