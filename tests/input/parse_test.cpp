// Both parsers of the input command language, case by case over the grammar's edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/input/input.h"

namespace qv {
namespace {

using input::Chord;
using input::Drag;
using input::InputAction;
using input::Key;
using input::Pointer;
using input::Text;
using input::Verb;

// The line is a std::string rather than a C string so that a case can hold a zero byte, given an
// explicit length.
struct Case {
    std::string line;
    std::optional<InputAction> want;  // nullopt: refused
};

// Turns a result into text, so that a failed expectation prints both sides readably and one
// comparison serves all action types. Refusal gives "invalid", which no action can produce: a text
// of that word becomes "Text(invalid)".
std::string describe(const std::optional<InputAction>& a) {
    if (!a) return "invalid";
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // T has lost its const and reference, without which none of these comparisons would
            // match. Only the branch for the actual type is compiled, so each may use members the
            // other types lack.
            if constexpr (std::is_same_v<T, Pointer>) {
                return "Pointer(" + std::to_string(static_cast<int>(v.verb)) + "," +
                       std::to_string(v.x) + "," + std::to_string(v.y) + ")";
            } else if constexpr (std::is_same_v<T, Drag>) {
                return "Drag(" + std::to_string(v.x1) + "," + std::to_string(v.y1) + "," +
                       std::to_string(v.x2) + "," + std::to_string(v.y2) + ")";
            } else if constexpr (std::is_same_v<T, Text>) {
                return "Text(" + v.text + ")";
            } else if constexpr (std::is_same_v<T, Key>) {
                return "Key(" + std::to_string(v.code) + ")";
            } else {
                // Takes whatever type is left, which is Chord; a new action type needs its own
                // branch before this one. The flags print as 1 or 0, so primary with code 90 reads
                // "Chord(1,0,90)".
                return "Chord(" + std::to_string(v.primary) + "," + std::to_string(v.shift) + "," +
                       std::to_string(v.code) + ")";
            }
        },
        *a);
}

// Runs one table through one parser: peer_action when peer is true, parse otherwise. The
// expectation does not stop the loop, so a single run reports every failing line.
void check(const std::vector<Case>& cases, bool peer) {
    for (const auto& c : cases) {
        auto got = peer ? input::peer_action(c.line) : input::parse(c.line);
        EXPECT_EQ(describe(got), describe(c.want)) << "line: \"" << c.line << "\"";
    }
}

// Lines with the same meaning for both parsers.
const std::vector<Case> kCommon = {
    // Pointer verbs and numbers.
    {"click 0 65535", Pointer{Verb::click, 0, 65535}},
    {"click 0 65536", std::nullopt},
    {"click 99999999999999999999 1", std::nullopt},
    {"click -1 5", std::nullopt},
    {"click 1", std::nullopt},
    {"click 1 2 3", std::nullopt},
    {"move +12 +34", Pointer{Verb::move, 12, 34}},
    {"move + 34", std::nullopt},
    {"move - 34", std::nullopt},
    {"move ++1 2", std::nullopt},
    {"move 1+ 2", std::nullopt},
    {"move 0x10 2", std::nullopt},
    {"move 00065535 007", Pointer{Verb::move, 65535, 7}},
    {"move 1 2x", std::nullopt},
    {"right 7 8", Pointer{Verb::right, 7, 8}},
    {"up 100 200", Pointer{Verb::up, 100, 200}},
    {"down 65535 0", Pointer{Verb::down, 65535, 0}},
    // Empty words: doubled, leading and trailing spaces.
    {"click  1 2", std::nullopt},
    {"click 1  2", std::nullopt},
    {"click 1 2 ", std::nullopt},
    {" click 1 2", std::nullopt},
    {"click", std::nullopt},
    {"click ", std::nullopt},
    {"", std::nullopt},
    {" ", std::nullopt},
    // Case-sensitive words, unknown verbs, stray bytes.
    {"Click 1 2", std::nullopt},
    {"tap 1 2", std::nullopt},
    {"click 1 2\n", std::nullopt},
    {"click\t1 2", std::nullopt},
    {std::string("click 1\0 2", 10), std::nullopt},
    // Drag.
    {"drag 1 2 3 4", Drag{1, 2, 3, 4}},
    {"drag +0 65535 +65535 0", Drag{0, 65535, 65535, 0}},
    {"drag 1 2 3", std::nullopt},
    {"drag 1 2 3 4 5", std::nullopt},
    {"drag 1 2 3 65536", std::nullopt},
    {"drag 1 2  3 4", std::nullopt},
    // Text: everything after "text ", spaces included.
    {"text  hello ", Text{" hello "}},
    {"text a", Text{"a"}},
    {"text é😀", Text{"é😀"}},
    {"text shortcut primary 90", Text{"shortcut primary 90"}},
    {"text ", std::nullopt},
    {"text", std::nullopt},
    {"text a\tb", std::nullopt},
    {"text a\nb", std::nullopt},
    {"text a\rb", std::nullopt},
    {std::string("text a\0b", 8), std::nullopt},
    {"text a\x1f", std::nullopt},
    {"text a\x7f", std::nullopt},
    {"text a\xc2\x80", std::nullopt},             // U+0080
    {"text a\xc2\x9f", std::nullopt},             // U+009F
    {"text \xc2\xa0", Text{"\xc2\xa0"}},          // U+00A0, no longer a control character
    {"text \xe2\x80\xa8", Text{"\xe2\x80\xa8"}},  // U+2028 is a separator, not Cc
    // Text that is not UTF-8: lone continuation, truncated, overlong, surrogate, beyond U+10FFFF.
    {"text \x80", std::nullopt},
    {"text \xc3", std::nullopt},
    {"text \xc0\xaf", std::nullopt},
    {"text \xe0\x80\xaf", std::nullopt},
    {"text \xed\xa0\x80", std::nullopt},
    {"text \xf4\x90\x80\x80", std::nullopt},
    {"text \xff", std::nullopt},
    // Keys: every name, exact case.
    {"key Backspace", Key{8}},
    {"key Tab", Key{9}},
    {"key Enter", Key{13}},
    {"key Escape", Key{27}},
    {"key ArrowLeft", Key{37}},
    {"key ArrowUp", Key{38}},
    {"key ArrowRight", Key{39}},
    {"key ArrowDown", Key{40}},
    {"key Delete", Key{46}},
    {"key enter", std::nullopt},
    {"key Enter ", std::nullopt},
    {"key  Enter", std::nullopt},
    {"key Enter Tab", std::nullopt},
    {"key 13", std::nullopt},
    {"key ", std::nullopt},
    {"key Space", std::nullopt},
};

// The table goes through both parsers with the same expected results, so it must hold no line that
// starts with "shortcut ", where the two differ. "text shortcut primary 90" may stay, since it is
// a text.
TEST(InputParse, CommonGrammar) {
    check(kCommon, false);
    check(kCommon, true);
}

// Text limits count bytes: 512 bytes pass, 513 fail, whatever the characters.
TEST(InputParse, TextLimitInBytes) {
    // Parentheses matter here: they ask for 512 copies of the letter, while braces would make a
    // two-character string.
    const std::string ascii512(512, 'a');
    std::string two_byte;  // 256 × "é" is 512 bytes but 256 characters
    // Each "é" takes two bytes in UTF-8. With one "a" added the string has 257 characters but 513
    // bytes, so a limit that counted characters would wrongly accept it.
    for (int i = 0; i < 256; ++i) two_byte += "é";
    std::string four_byte;  // 128 × "😀" is 512 bytes
    for (int i = 0; i < 128; ++i) four_byte += "😀";
    // Dropping the first four bytes removes one whole emoji and leaves 508, so four letters reach
    // 512 and pass while five make 513 and fail. Cutting at a character boundary keeps the text
    // valid UTF-8, which leaves length as the only reason for refusal.
    std::vector<Case> cases = {
        {"text " + ascii512, Text{ascii512}},
        {"text " + ascii512 + "a", std::nullopt},
        {"text " + two_byte, Text{two_byte}},
        {"text " + two_byte + "a", std::nullopt},
        {"text " + four_byte, Text{four_byte}},
        {"text " + four_byte.substr(4) + "aaaa", Text{four_byte.substr(4) + "aaaa"}},
        {"text " + four_byte.substr(4) + "aaaaa", std::nullopt},
    };
    check(cases, false);
    check(cases, true);
}

struct ShortcutCase {
    std::string modifier;
    int code;
    std::optional<Chord> want;
};

// Every code from 0 to 127 with each modifier: allowed exactly as listed, all else refused.
TEST(InputParse, EveryShortcutAllowedOrRefused) {
    // States the expected rule separately from the parser: primary takes the four arrows and
    // eleven letters, shift the arrows and Tab, both the arrows alone. That makes 24 accepted
    // lines out of 384; a change to the accepted shortcuts must be repeated here.
    auto allowed = [](const std::string& m, int c) -> std::optional<Chord> {
        bool arrow = c >= 37 && c <= 40;
        std::string letters = "ABCFISUVXYZ";
        // The range check keeps the search to capital letters, codes 65 to 90. Code 68 is in
        // range, but "D" is not in the list, so it is refused.
        bool letter =
            c >= 'A' && c <= 'Z' && letters.find(static_cast<char>(c)) != std::string::npos;
        if (m == "primary" && (arrow || letter))
            return Chord{true, false, static_cast<uint16_t>(c)};
        // Code 9 is the one that "key Tab" yields. It is accepted with shift alone; with primary
        // or both it falls through to the refusal.
        if (m == "shift" && (arrow || c == 9)) return Chord{false, true, static_cast<uint16_t>(c)};
        if (m == "both" && arrow) return Chord{true, true, static_cast<uint16_t>(c)};
        return std::nullopt;
    };
    for (std::string m : {"primary", "shift", "both"}) {
        // Stops at 127; larger numbers, including those that do not fit in 16 bits, are tried in
        // ShortcutForms.
        for (int c = 0; c < 128; ++c) {
            std::string line = "shortcut " + m + " " + std::to_string(c);
            auto want = allowed(m, c);
            auto got = input::peer_action(line);
            // The chord is wrapped as an optional action because describe takes that type, and
            // because both arms of the conditional need a common type. A refused code compares
            // "invalid" with "invalid".
            EXPECT_EQ(describe(got),
                      describe(want ? std::optional<InputAction>(*want) : std::nullopt))
                << line;
            // parse must refuse every shortcut line, including those peer_action has just
            // accepted.
            EXPECT_FALSE(input::parse(line).has_value()) << line;
        }
    }
}

// Covers the spelling of a shortcut line rather than the choice of codes: a plus sign and leading
// zeros are accepted, as "+65" and "0090" show, while extra spaces, extra words, a letter in place
// of a number or a capitalised modifier are refused. Code 89 must come back unchanged with shift
// false, so any translation into other keys has to happen after parsing.
TEST(InputParse, ShortcutForms) {
    const std::vector<Case> cases = {
        {"shortcut primary 90", Chord{true, false, 90}},
        {"shortcut primary 89", Chord{true, false, 89}},
        {"shortcut primary +65", Chord{true, false, 65}},
        {"shortcut both 37", Chord{true, true, 37}},
        {"shortcut shift 9", Chord{false, true, 9}},
        {"shortcut primary 68", std::nullopt},
        {"shortcut both 9", std::nullopt},
        {"shortcut primary 65626", std::nullopt},  // 65626 would wrap to 90 in 16 bits
        {"shortcut primary 65536", std::nullopt},
        {"shortcut primary 0090", Chord{true, false, 90}},
        {"shortcut primary", std::nullopt},
        {"shortcut primary ", std::nullopt},
        {"shortcut  primary 90", std::nullopt},
        {"shortcut primary 90 ", std::nullopt},
        {"shortcut primary 90 1", std::nullopt},
        {"shortcut Primary 90", std::nullopt},
        {"shortcut ctrl 90", std::nullopt},
        {"shortcut primary Z", std::nullopt},
        {"shortcut ", std::nullopt},
        {"shortcut", std::nullopt},
    };
    check(cases, true);
    // The expected values in the table hold for peer_action alone, so parse cannot go through
    // check here; it has to refuse the well-formed lines too.
    for (const auto& c : cases) EXPECT_FALSE(input::parse(c.line).has_value()) << c.line;
}

}  // namespace
}  // namespace qv
