// UTF-8 as the programs read it: strict (no overlongs, no surrogates, nothing past U+10FFFF),
// the one decoder every module uses. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::utf8 {

// What starts at s[at] (at < s.size()): `length`, the 1 to 4 bytes of one valid sequence, or 0
// when there is none; then `invalid` is the length (1 to 3) of the maximal invalid subpart there,
// the bytes that one U+FFFD replaces.
struct Step {
    uint8_t length;
    uint8_t invalid;
};

inline Step step(std::string_view s, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, 0};
    uint8_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return {0, 1};
    }
    const size_t left = s.size() - at;
    for (uint8_t i = 1; i < length; ++i) {
        if (i >= left) return {0, i};
        const unsigned char b = byte(at + i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {0, i};
    }
    return {length, 0};
}

// The code point of the valid sequence `length` bytes long at s[at].
uint32_t code_point(std::string_view s, size_t at, size_t length);

bool valid(std::string_view s);
// True when `s` holds a control character of category Cc: U+0000 to U+001F and U+007F as single
// bytes, U+0080 to U+009F as C2 80 to C2 9F.
bool has_control(std::string_view s);
// `bytes` with every maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Removes Unicode white space (White_Space property) from both ends; trimming stops at the first
// byte, from either end, that is not valid UTF-8.
std::string_view trim(std::string_view s);

}  // namespace qv::utf8
