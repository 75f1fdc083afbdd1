#include "core/src/input/text_plan.h"

#include <unordered_map>

namespace input::x11 {

uint32_t keysym_for(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return 0x01000000u | static_cast<uint32_t>(cp);
}

std::optional<std::u32string> code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1Fu;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0Fu;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07u;
            len = 4;
        } else {
            return std::nullopt;
        }
        if (i + len > s.size()) return std::nullopt;
        for (size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::optional<std::vector<Batch>> plan_text(const std::u32string& text, const Lookup& lookup,
                                            const std::vector<uint8_t>& spares) {
    std::vector<Batch> batches(1);
    std::unordered_map<uint32_t, uint8_t> borrowed;  // keysym -> spare keycode, current batch
    std::unordered_map<uint32_t, std::optional<Stroke>> known;
    for (char32_t cp : text) {
        uint32_t ks = keysym_for(cp);
        auto it = known.find(ks);
        if (it == known.end()) it = known.emplace(ks, lookup(ks)).first;
        if (it->second) {
            batches.back().strokes.push_back(*it->second);
            continue;
        }
        auto b = borrowed.find(ks);
        if (b == borrowed.end()) {
            if (spares.empty()) return std::nullopt;
            if (borrowed.size() == spares.size()) {
                batches.emplace_back();
                borrowed.clear();
            }
            uint8_t kc = spares[borrowed.size()];
            b = borrowed.emplace(ks, kc).first;
            batches.back().remaps.push_back({kc, ks});
        }
        batches.back().strokes.push_back({b->second, false});
    }
    return batches;
}

}  // namespace input::x11
