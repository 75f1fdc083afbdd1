/*
 * Sorts a key press into a shortcut, a named key, typed text, quitting or nothing. key_outcome()
 * tries shortcut_line() first, then F12, then key_name(), and leaves the rest to text_line(). The
 * order matters: a Shift+Tab tested by name first would go out as a plain Tab.
 */
#include "QVScreen/src/keys.h"

#include <X11/keysym.h>

#include "common/utf8.h"

namespace qv::screen_helper {
namespace {

// Shift+Tab arrives as ISO_Left_Tab on X; it is the Tab key.
uint32_t normal_key(uint32_t key) {
    return key == XK_ISO_Left_Tab ? XK_Tab : key;
}

std::optional<int> arrow_code(uint32_t key) {
    switch (key) {
        case XK_Left:
            return 37;
        case XK_Up:
            return 38;
        case XK_Right:
            return 39;
        case XK_Down:
            return 40;
        default:
            return std::nullopt;
    }
}

const char* key_name(uint32_t key) {
    switch (key) {
        case XK_Return:
        case XK_KP_Enter:
            return "Enter";
        case XK_BackSpace:
            return "Backspace";
        case XK_Tab:
            return "Tab";
        case XK_Escape:
            return "Escape";
        case XK_Left:
            return "ArrowLeft";
        case XK_Right:
            return "ArrowRight";
        case XK_Down:
            return "ArrowDown";
        case XK_Up:
            return "ArrowUp";
        case XK_Delete:
            return "Delete";
        default:
            return nullptr;
    }
}

constexpr std::string_view kShortcutLetters = "ABCFISUVXYZ";

}  // namespace

// Control+C has base_char 'c' (99), raised to 'C', and gives "shortcut primary 67". A code still 0
// at the end means no shortcut.
std::optional<std::string> shortcut_line(const KeyStroke& press, bool control) {
    if (!control) return std::nullopt;
    const uint32_t key = normal_key(press.key);
    std::string mode = press.primary ? (press.shift ? "both" : "primary") : "shift";
    int code = 0;
    if (auto arrow = arrow_code(key); arrow && (press.primary || press.shift || press.option)) {
        code = *arrow;
        // Option replaces the mode chosen above: Alt+Left gives "shortcut primary 37",
        // Shift+Alt+Left "shortcut both 37".
        if (press.option) mode = press.shift ? "both" : "primary";
    } else if (press.shift && !press.primary && key == XK_Tab) {
        code = 9;
    } else if (press.primary && !press.option) {
        uint32_t c = press.base_char;
        if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        // The range test comes first, since the cast to char could turn a larger character into a
        // listed letter.
        if (c > 0x7f || kShortcutLetters.find(static_cast<char>(c)) == std::string_view::npos) {
            return std::nullopt;
        }
        if (press.shift) {
            // With Shift only Z counts, and it is sent as Y: Control+Shift+Z gives "shortcut
            // primary 89".
            if (c != 'Z') return std::nullopt;
            code = 'Y';
        } else {
            code = static_cast<int>(c);
        }
        mode = "primary";
    }
    if (code == 0) return std::nullopt;
    return "shortcut " + mode + " " + std::to_string(code);
}

KeyOutcome key_outcome(const KeyStroke& press, bool control) {
    using Kind = KeyOutcome::Kind;
    if (auto line = shortcut_line(press, control)) return {Kind::send, *line};
    const uint32_t key = normal_key(press.key);
    // Tested before control, so F12 also quits a viewer that may only watch.
    if (key == XK_F12) return {Kind::quit, {}};
    // A primary combination that is no shortcut is dropped; otherwise Control+Enter would arrive
    // as a plain Enter.
    if (!control || press.primary) return {};
    if (const char* name = key_name(key)) return {Kind::send, std::string("key ") + name};
    return {Kind::type, text_line(press.text).value_or("")};
}

std::optional<std::string> text_line(std::string_view characters) {
    // One control character rejects the whole text; it is not stripped out.
    if (characters.empty() || qv::utf8::has_control(characters)) return std::nullopt;
    return "text " + std::string(characters);
}

}  // namespace qv::screen_helper
