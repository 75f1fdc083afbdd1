// The virtual keyboard's keymaps, compiled by libxkbcommon as the compositor compiles them: every
// stroke of a planned text gives back its character, the fixed keys and the modifiers mean what
// they say, and a text with more characters than one map holds is split into parts.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <vector>

#include "core/src/input/keymap_wayland.h"

namespace qv {
namespace {

using input::wayland::Fixed;
using input::wayland::Stroke;

// Compiles a keymap text with libxkbcommon and answers questions about it: type() gives the text a
// stroke produces, keysym() the bare symbol on a key. Both members release their library reference
// when the struct goes out of scope.
struct Keymap {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};

    // A text that does not compile leaves `keymap` null. type() and keysym() use it unchecked, so
    // each test asserts `map.keymap` first.
    explicit Keymap(const std::string& text) {
        keymap.reset(xkb_keymap_new_from_string(
            context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    // The text one stroke types, as a client reads it, with Shift held when the stroke says so.
    std::string type(const Stroke& s) const {
        // A new state for every stroke, so a Shift held for one cannot leak into the next.
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()),
                                                                     xkb_state_unref);
        // XKB keycodes are the evdev codes plus 8. Strokes and Fixed hold evdev codes, so each
        // lookup adds the offset.
        const uint32_t shift = static_cast<uint32_t>(Fixed::shift) + 8;
        if (s.shift) xkb_state_update_key(state.get(), shift, XKB_KEY_DOWN);
        // Room for one character of up to four bytes and its terminator; a key that types nothing
        // gives an empty string, which then fails the comparison.
        char buf[16] = {};
        xkb_state_key_get_utf8(state.get(), s.key + 8, buf, sizeof buf);
        return buf;
    }

    // Looks at the first layout and the unshifted level only. A key with no symbol, or with
    // several, gives 0, which is XKB's "no symbol".
    xkb_keysym_t keysym(uint32_t key) const {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap.get(), key + 8, 0, 0, &syms) != 1) return 0;
        return syms[0];
    }
};

// Splits by code point, to match one stroke each. The input must be valid UTF-8, as nothing here
// checks it.
std::vector<std::string> characters(const std::string& utf8) {
    std::vector<std::string> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length: in "é😀", 0xC3 takes 2 bytes and 0xF0 takes 4, so the
        // pieces start at 0 and 2.
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(utf8.substr(i, len));
        i += len;
    }
    return out;
}

TEST(WaylandKeymap, EveryStrokeTypesItsCharacter) {
    const std::vector<std::string> texts = {
        "é😀",
        "Perché così? Già più",
        "ABC abc XYZ",
        "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
        "€ «» — … ñ ß ü Ω ж 中文 👍🎉",
        "  two  spaces  ",
    };
    for (const auto& text : texts) {
        auto parts = input::wayland::plan_text(text);
        ASSERT_TRUE(parts) << text;
        // Each of these texts has to fit on a single map, as only the first part is typed below.
        ASSERT_EQ(parts->size(), 1u) << text;
        Keymap map(input::wayland::keymap_text(parts->front().extra));
        ASSERT_TRUE(map.keymap) << "keymap does not compile";
        std::vector<std::string> got;
        for (const auto& s : parts->front().strokes) got.push_back(map.type(s));
        // Comparing whole lists also catches a missing, extra or misplaced stroke.
        EXPECT_EQ(got, characters(text)) << text;
    }
}

TEST(WaylandKeymap, FixedKeysAndModifiersAreOnEveryMap) {
    Keymap map(input::wayland::keymap_text({0x1001f600}));
    ASSERT_TRUE(map.keymap);
    const std::vector<std::pair<Fixed, xkb_keysym_t>> fixed = {
        {Fixed::escape, XKB_KEY_Escape},
        {Fixed::backspace, XKB_KEY_BackSpace},
        {Fixed::tab, XKB_KEY_Tab},
        {Fixed::enter, XKB_KEY_Return},
        {Fixed::control, XKB_KEY_Control_L},
        {Fixed::shift, XKB_KEY_Shift_L},
        {Fixed::up, XKB_KEY_Up},
        {Fixed::left, XKB_KEY_Left},
        {Fixed::right, XKB_KEY_Right},
        {Fixed::down, XKB_KEY_Down},
        {Fixed::del, XKB_KEY_Delete},
    };
    for (auto [key, sym] : fixed) EXPECT_EQ(map.keysym(static_cast<uint32_t>(key)), sym);
    EXPECT_EQ(map.keysym(input::wayland::letter_key('q')), XKB_KEY_q);
    EXPECT_EQ(map.keysym(input::wayland::spare_key(0)), 0x1001f600u);

    // Pressing the Shift and Control keys sets those modifiers.
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(map.keymap.get()),
                                                                 xkb_state_unref);
    // Neither key is released, so both modifiers are still down for the letter lookup at the end.
    xkb_state_update_key(state.get(), static_cast<uint32_t>(Fixed::control) + 8, XKB_KEY_DOWN);
    xkb_state_update_key(state.get(), static_cast<uint32_t>(Fixed::shift) + 8, XKB_KEY_DOWN);
    // Compared with 1 and not just tested for truth: libxkbcommon returns -1 when the map has no
    // such modifier.
    EXPECT_EQ(
        xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE), 1);
    EXPECT_EQ(
        xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE), 1);
    // With Shift, a letter key gives its capital.
    EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), input::wayland::letter_key('z') + 8),
              XKB_KEY_Z);
}

TEST(WaylandKeymap, ManyDistinctCharactersTakeSeveralMaps) {
    // 250 distinct ideographs: 200 on the first map, 50 on the second; a repeated character
    // reuses its key within a part.
    std::string text;
    // Three-byte UTF-8, right for U+0800 to U+FFFF outside the surrogates: 0x4E00 becomes E4 B8
    // 80.
    auto add = [&](char32_t c) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    };
    for (char32_t c = 0x4E00; c < 0x4E00 + 250; ++c) add(c);
    // The last ideograph again: a 251st stroke, but no new character for the map.
    add(0x4E00 + 249);
    auto parts = input::wayland::plan_text(text);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].extra.size(), input::wayland::kSpareKeys);
    EXPECT_EQ((*parts)[1].extra.size(), 50u);
    EXPECT_EQ((*parts)[1].strokes.size(), 51u);
    // Strokes 49 and 50 are the repeated ideograph, so they must be the same key with the same
    // Shift.
    EXPECT_EQ((*parts)[1].strokes[49], (*parts)[1].strokes[50]);
    std::vector<std::string> got;
    for (const auto& part : *parts) {
        // Strokes only make sense on the map built from their own part's `extra`, so the map is
        // rebuilt for each part.
        Keymap map(input::wayland::keymap_text(part.extra));
        ASSERT_TRUE(map.keymap);
        for (const auto& s : part.strokes) got.push_back(map.type(s));
    }
    EXPECT_EQ(got, characters(text));
}

TEST(WaylandKeymap, InvalidTextPlansNothing) {
    EXPECT_FALSE(input::wayland::plan_text(""));
    EXPECT_FALSE(input::wayland::plan_text("\xff"));
    // 0xC3 announces a second byte that never comes; the valid "ab" before it must not yield a
    // partial plan.
    EXPECT_FALSE(input::wayland::plan_text("ab\xc3"));
    // The bytes follow the three-byte pattern but decode to U+D800, which UTF-8 does not allow.
    EXPECT_FALSE(input::wayland::plan_text("\xed\xa0\x80"));  // a lone surrogate
}

}  // namespace
}  // namespace qv
