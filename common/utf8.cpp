/*
 * Checks, repairs and trims UTF-8, mostly by walking the text with step(): a positive length moves
 * past one sequence, zero marks invalid bytes. Decoding trusts its caller, so trim() calls
 * code_point() only once step() has accepted the sequence.
 */
#include "common/utf8.h"

#include <cstring>

namespace qv::utf8 {
namespace {

bool white(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
           cp == 0x205f || cp == 0x3000;
}

}  // namespace

// Masks the length marker off the lead byte, then adds six bits per following byte: E2 82 AC gives
// 0x02, 0x82, then 0x20AC. A length outside 1 to 4 would read past the mask table or lose the
// lead's bits.
uint32_t code_point(std::string_view s, size_t at, size_t length) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    uint32_t cp = static_cast<unsigned char>(s[at]) & kLeadBits[length];
    for (size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3f);
    }
    return cp;
}

bool valid(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            // A top bit set in any of the eight bytes ends the fast run, whatever the machine's
            // byte order.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Step st = step(s, i);
        if (st.length == 0) return false;
        i += st.length;
    }
    return true;
}

bool has_control(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b == 0x7f) return true;
        // A C2 at the very end has no second byte to judge and does not count.
        if (b == 0xc2 && i + 1 < s.size()) {
            const auto n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9f) return true;
        }
    }
    return false;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const Step st = step(bytes, i);
        if (st.length > 0) {
            out.append(bytes.substr(i, st.length));
            i += st.length;
        } else {
            out.append("\xEF\xBF\xBD");
            // With length 0, invalid is at least 1, so the loop always advances.
            i += st.invalid;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        const Step st = step(s, 0);
        if (st.length == 0 || !white(code_point(s, 0, st.length))) break;
        s.remove_prefix(st.length);
    }
    while (!s.empty()) {
        // Step back to the start of the last code point.
        size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        const Step st = step(s, start);
        // The sequence must end exactly where s ends: in 41 20 80 the blank is found at 1, but 1 +
        // 1 is not 3, so trimming stops at the stray 80.
        if (st.length == 0 || start + st.length != s.size() ||
            !white(code_point(s, start, st.length)))
            break;
        s.remove_suffix(st.length);
    }
    return s;
}

}  // namespace qv::utf8
