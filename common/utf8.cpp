#include "common/utf8.h"

#include <cstdint>

namespace qv::utf8 {
namespace {

// Decodes the code point starting at s[i]; returns its length, 0 when invalid.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xe0) == 0xc0) {
        len = 2;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        len = 3;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        return 0;
    }
    return len;
}

bool white(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
           cp == 0x205f || cp == 0x3000;
}

}  // namespace

bool valid(std::string_view s) {
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t len = decode(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    uint32_t cp;
    while (!s.empty()) {
        size_t len = decode(s, 0, cp);
        if (len == 0 || !white(cp)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Step back to the start of the last code point.
        size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        size_t len = decode(s, start, cp);
        if (len == 0 || start + len != s.size() || !white(cp)) break;
        s.remove_suffix(len);
    }
    return s;
}

}  // namespace qv::utf8
