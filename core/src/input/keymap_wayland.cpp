#include "core/src/input/keymap_wayland.h"

#include <array>
#include <cstdio>
#include <unordered_map>

#include "core/src/input/text_plan.h"

namespace qv::input::wayland {
namespace {

// Letters by their place on a PC keyboard, evdev codes.
constexpr std::array<uint8_t, 26> kLetters = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                              49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct FixedKey {
    Fixed key;
    const char* keysym;
};
constexpr FixedKey kFixed[] = {
    {Fixed::escape, "Escape"}, {Fixed::backspace, "BackSpace"}, {Fixed::tab, "Tab"},
    {Fixed::enter, "Return"},  {Fixed::control, "Control_L"},   {Fixed::shift, "Shift_L"},
    {Fixed::up, "Up"},         {Fixed::left, "Left"},           {Fixed::right, "Right"},
    {Fixed::down, "Down"},     {Fixed::del, "Delete"},
};

// The highest evdev code whose XKB code (plus 8) X clients can still read.
constexpr uint32_t kLastKey = 247;

const std::vector<uint32_t>& spares() {
    static const std::vector<uint32_t> list = [] {
        std::array<bool, kLastKey + 1> used{};
        for (const auto& f : kFixed) used[static_cast<uint32_t>(f.key)] = true;
        for (uint8_t l : kLetters) used[l] = true;
        std::vector<uint32_t> out;
        for (uint32_t k = 1; k <= kLastKey && out.size() < kSpareKeys; ++k) {
            if (!used[k]) out.push_back(k);
        }
        return out;
    }();
    return list;
}

// XKB key names are at most four characters: "Q" and the XKB code.
std::string key_name(uint32_t key) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "<Q%03u>", key + 8);
    return buf;
}

}  // namespace

uint32_t letter_key(char lower) {
    return kLetters[static_cast<size_t>(lower - 'a')];
}

uint32_t spare_key(size_t index) {
    return spares().at(index);
}

std::string keymap_text(const std::vector<uint32_t>& extra) {
    std::string codes, symbols;
    auto key = [&](uint32_t code, const std::string& syms) {
        codes += "  " + key_name(code) + " = " + std::to_string(code + 8) + ";\n";
        symbols += "  key " + key_name(code) + " { [ " + syms + " ] };\n";
    };
    for (const auto& f : kFixed) key(static_cast<uint32_t>(f.key), f.keysym);
    for (size_t i = 0; i < kLetters.size(); ++i) {
        const char lower = static_cast<char>('a' + i);
        const char upper = static_cast<char>('A' + i);
        key(kLetters[i], std::string(1, lower) + ", " + std::string(1, upper));
    }
    for (size_t i = 0; i < extra.size() && i < spares().size(); ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", extra[i]);
        key(spares()[i], hex);
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"quorvane\" {\n  minimum = 8;\n  maximum = 255;\n" +
           codes +
           "};\n"
           "xkb_types \"quorvane\" { include \"complete\" };\n"
           "xkb_compatibility \"quorvane\" { include \"complete\" };\n"
           "xkb_symbols \"quorvane\" {\n" +
           symbols + "  modifier_map Shift { " + key_name(static_cast<uint32_t>(Fixed::shift)) +
           " };\n  modifier_map Control { " + key_name(static_cast<uint32_t>(Fixed::control)) +
           " };\n};\n};\n";
}

std::optional<std::vector<TextPart>> plan_text(std::string_view utf8) {
    auto text = x11::code_points(utf8);
    if (!text || text->empty()) return std::nullopt;
    std::vector<TextPart> parts(1);
    std::unordered_map<uint32_t, uint32_t> placed;  // keysym -> spare key, current part
    for (char32_t cp : *text) {
        if (cp >= 'a' && cp <= 'z') {
            parts.back().strokes.push_back({letter_key(static_cast<char>(cp)), false});
            continue;
        }
        if (cp >= 'A' && cp <= 'Z') {
            parts.back().strokes.push_back({letter_key(static_cast<char>(cp - 'A' + 'a')), true});
            continue;
        }
        const uint32_t ks = x11::keysym_for(cp);
        auto it = placed.find(ks);
        if (it == placed.end()) {
            if (parts.back().extra.size() == spares().size()) {
                parts.emplace_back();
                placed.clear();
            }
            auto& extra = parts.back().extra;
            it = placed.emplace(ks, spares()[extra.size()]).first;
            extra.push_back(ks);
        }
        parts.back().strokes.push_back({it->second, false});
    }
    return parts;
}

std::optional<uint32_t> key_code(uint16_t code) {
    switch (code) {
        case 8:
            return static_cast<uint32_t>(Fixed::backspace);
        case 9:
            return static_cast<uint32_t>(Fixed::tab);
        case 13:
            return static_cast<uint32_t>(Fixed::enter);
        case 27:
            return static_cast<uint32_t>(Fixed::escape);
        case 37:
            return static_cast<uint32_t>(Fixed::left);
        case 38:
            return static_cast<uint32_t>(Fixed::up);
        case 39:
            return static_cast<uint32_t>(Fixed::right);
        case 40:
            return static_cast<uint32_t>(Fixed::down);
        case 46:
            return static_cast<uint32_t>(Fixed::del);
        default:
            return std::nullopt;
    }
}

std::optional<ChordKey> chord_key(uint16_t code, bool shift) {
    if (code == 9 || (code >= 37 && code <= 40)) return ChordKey{*key_code(code), shift};
    if (code == 89) return ChordKey{letter_key('z'), true};
    if (code >= 'A' && code <= 'Z') {
        return ChordKey{letter_key(static_cast<char>(code - 'A' + 'a')), shift};
    }
    return std::nullopt;
}

}  // namespace qv::input::wayland
