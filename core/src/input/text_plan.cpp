#include "core/src/input/text_plan.h"

#include <unordered_map>

#include "common/utf8.h"

namespace qv::input::x11 {

uint32_t keysym_for(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return 0x01000000u | static_cast<uint32_t>(cp);
}

std::optional<std::u32string> code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t len = qv::utf8::step(s, i).length;
        if (len == 0) return std::nullopt;
        const char32_t cp = qv::utf8::code_point(s, i, len);
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::optional<std::vector<Batch>> plan_text(const std::u32string& text, const Lookup& lookup,
                                            const std::vector<uint8_t>& spares) {
    std::vector<Batch> batches(1);
    std::unordered_map<uint32_t, Stroke> borrowed;  // keysym -> its level, current batch
    std::vector<uint32_t> levels;                   // keysyms of the current batch, by level
    std::unordered_map<uint32_t, std::optional<Stroke>> known;
    auto close = [&] {
        for (size_t i = 0; i < levels.size(); i += 2) {
            uint32_t shifted = i + 1 < levels.size() ? levels[i + 1] : levels[i];
            batches.back().remaps.push_back({spares[i / 2], levels[i], shifted});
        }
    };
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
            if (levels.size() == 2 * spares.size()) {
                close();
                batches.emplace_back();
                borrowed.clear();
                levels.clear();
            }
            size_t level = levels.size();
            levels.push_back(ks);
            b = borrowed.emplace(ks, Stroke{spares[level / 2], level % 2 == 1}).first;
        }
        batches.back().strokes.push_back(b->second);
    }
    close();
    return batches;
}

}  // namespace qv::input::x11
