// The input command language: pure parsers from one line of text to an InputAction.
#include <array>
#include <utility>

#include "common/utf8.h"
#include "core/src/input/input.h"

namespace qv::input {
namespace {

constexpr size_t kMaxTextBytes = 512;

// A decimal number of at most 16 bits, optionally preceded by one "+".
std::optional<uint16_t> number(std::string_view word) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// Splits on single spaces into exactly N words; an empty word or a different count refuses.
template <size_t N>
std::optional<std::array<std::string_view, N>> words(std::string_view rest) {
    std::array<std::string_view, N> out;
    for (size_t i = 0; i < N; ++i) {
        size_t space = rest.find(' ');
        bool last = i + 1 == N;
        if (last != (space == std::string_view::npos)) return std::nullopt;
        std::string_view word = rest.substr(0, space);
        if (word.empty()) return std::nullopt;
        out[i] = word;
        if (!last) rest.remove_prefix(space + 1);
    }
    return out;
}

template <size_t N>
std::optional<std::array<uint16_t, N>> numbers(std::string_view rest) {
    auto w = words<N>(rest);
    if (!w) return std::nullopt;
    std::array<uint16_t, N> out;
    for (size_t i = 0; i < N; ++i) {
        auto n = number((*w)[i]);
        if (!n) return std::nullopt;
        out[i] = *n;
    }
    return out;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) without any
// control character of category Cc: U+0000 to U+001F and U+007F as single bytes, U+0080 to
// U+009F as C2 80 to C2 9F.
bool valid_text(std::string_view text) {
    return qv::utf8::valid(text) && !qv::utf8::has_control(text);
}

struct KeyName {
    std::string_view name;
    uint8_t code;
};
constexpr KeyName kKeys[] = {
    {"Backspace", 8}, {"Tab", 9},         {"Enter", 13},     {"Escape", 27}, {"ArrowLeft", 37},
    {"ArrowUp", 38},  {"ArrowRight", 39}, {"ArrowDown", 40}, {"Delete", 46},
};

bool arrow(uint16_t code) {
    return code >= 37 && code <= 40;
}

// The letters "primary" admits: A B C F I S U V X Y Z, by their codes 65 to 90.
bool primary_letter(uint16_t code) {
    constexpr std::string_view kLetters = "ABCFISUVXYZ";
    return code >= 'A' && code <= 'Z' && kLetters.find(static_cast<char>(code)) != kLetters.npos;
}

std::optional<InputAction> shortcut(std::string_view rest) {
    auto w = words<2>(rest);
    if (!w) return std::nullopt;
    auto code = number((*w)[1]);
    if (!code) return std::nullopt;
    std::string_view modifier = (*w)[0];
    if (modifier == "primary" && (arrow(*code) || primary_letter(*code))) {
        return Chord{true, false, *code};
    }
    if (modifier == "shift" && (arrow(*code) || *code == 9)) return Chord{false, true, *code};
    if (modifier == "both" && arrow(*code)) return Chord{true, true, *code};
    return std::nullopt;
}

}  // namespace

std::optional<InputAction> parse(std::string_view line) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view verb = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);

    static constexpr std::pair<std::string_view, Verb> kVerbs[] = {
        {"move", Verb::move}, {"click", Verb::click}, {"right", Verb::right},
        {"up", Verb::up},     {"down", Verb::down},
    };
    for (auto& [name, v] : kVerbs) {
        if (verb != name) continue;
        auto n = numbers<2>(rest);
        if (!n) return std::nullopt;
        return Pointer{v, (*n)[0], (*n)[1]};
    }
    if (verb == "drag") {
        auto n = numbers<4>(rest);
        if (!n) return std::nullopt;
        return Drag{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
    }
    if (verb == "text") {
        if (rest.empty() || rest.size() > kMaxTextBytes || !valid_text(rest)) return std::nullopt;
        return Text{std::string(rest)};
    }
    if (verb == "key") {
        for (auto& k : kKeys) {
            if (rest == k.name) return Key{k.code};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<InputAction> peer_action(std::string_view line) {
    constexpr std::string_view kShortcut = "shortcut ";
    if (line.substr(0, kShortcut.size()) == kShortcut) {
        return shortcut(line.substr(kShortcut.size()));
    }
    return parse(line);
}

}  // namespace qv::input
