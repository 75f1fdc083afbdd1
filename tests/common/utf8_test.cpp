/*
 * Checks strict UTF-8 decoding, replacement, trimming and control detection, mostly through tables
 * of input and expected result. Sequence lengths are also compared with an independent decoder,
 * which returns 0 for bytes that are invalid or cut short. That comparison loops over byte values
 * and reports a disagreement with its bytes. The tests share no state.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Utf8, ValidationAndTrim) {
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"plain", true},     {"\xc3\xa9", true},      {"\xf0\x9f\x98\x80", true},  {"\xc3", false},
        {"\xc0\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::utf8::valid(c.text), c.valid) << c.text;
    EXPECT_EQ(qv::utf8::trim(" \t VIEW \r\n"), "VIEW");
    EXPECT_EQ(qv::utf8::trim("\xc2\xa0x\xe3\x80\x80"), "x");  // NBSP and ideographic space
    EXPECT_EQ(qv::utf8::trim("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(qv::utf8::trim("   "), "");
}

// A reference decoder by code point: the value first, then the range checks.
size_t reference_length(std::string_view s) {
    // The first byte is read unchecked, so s must not be empty.
    auto c = static_cast<unsigned char>(s[0]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    // The high bits of the lead give the length and the rest start the value: 0xc3 & 0xe0 is 0xc0,
    // so two bytes, with cp 3.
    if ((c & 0xe0) == 0xc0) {
        len = 2, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        len = 3, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        len = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    // Has to come before the loop, which would otherwise read past the end of a cut sequence.
    if (len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[k]);
        if ((cc & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xe9.
        cp = (cp << 6) | (cc & 0x3f);
    }
    // A value that fits in fewer bytes is overlong: C0 AF decodes to 0x2f, below 0x80.
    bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    // ED A0 80 gives the surrogate 0xd800, and F4 90 80 80 gives 0x110000, one past the last code
    // point.
    if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

TEST(Utf8Step, AgreesWithTheReferenceOnEveryShortSequence) {
    std::string s(3, '\0');
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (int c = 0; c < 256; ++c) {
                s[0] = static_cast<char>(a), s[1] = static_cast<char>(b),
                s[2] = static_cast<char>(c);
                size_t expect = reference_length(s);
                auto got = qv::utf8::step(s, 0);
                ASSERT_EQ(got.length, expect == 4 ? 0 : expect) << a << ' ' << b << ' ' << c;
                if (expect == 1 || expect == 2) break;  // the third byte no longer matters
            }
        }
    }
    // Four-byte sequences: every lead and second byte, continuation bytes at both ends.
    for (int a = 0xf0; a < 0x100; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (int last : {0x80, 0xbf}) {
                std::string t{static_cast<char>(a), static_cast<char>(b), static_cast<char>(last),
                              static_cast<char>(last)};
                ASSERT_EQ(qv::utf8::step(t, 0).length, reference_length(t)) << a << ' ' << b;
                ASSERT_EQ(qv::utf8::valid(t), reference_length(t) == 4) << a << ' ' << b;
            }
        }
    }
}

TEST(Utf8Valid, FindsAnInvalidByteAtEveryOffsetOfAnAsciiRun) {
    for (std::string_view bad : {"\x80", "\xff", "\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        // At offset 20 the bad bytes end the string, so a lone C3 is cut by the end there and by
        // an 'a' elsewhere.
        for (size_t at = 0; at <= 20; ++at) {
            std::string s(20, 'a');
            s.insert(at, bad);
            EXPECT_FALSE(qv::utf8::valid(s)) << at;
            s.replace(at, bad.size(), "\xf0\x9f\x98\x80");
            EXPECT_TRUE(qv::utf8::valid(s)) << at;
        }
    }
}

// A prefix that could still have become valid, such as F0 9F 98, yields one replacement. In E0 80
// 80 the first 80 cannot follow E0, so each byte is replaced alone.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\xF0\x9F\x98", "a" + r},  // truncated four-byte sequence: one
        {"\xF0\x9F\x98"
         "a",
         r + "a"},
        {"\xE0\x80\x80", r + r + r},                   // overlong lead: every byte
        {"\xF4\x90\x80\x80", r + r + r + r},           // past U+10FFFF
        {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + r},  // "€" then a cut one
        {"\x80\xBF", r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::utf8::lossy(c.in), c.out) << c.in;
}

TEST(Utf8Trim, StopsAtInvalidBytesAndKeepsInnerSpace) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"\xE2\x80\xA8 a b \xE2\x80\x89", "a b"},  // line separator, thin space
        {"\xFF x \xC2\x85", "\xFF x"},             // nothing is trimmed past a bad byte
        {" \x80 x", "\x80 x"},
        {"x \xE2\x80", "x \xE2\x80"},  // a cut sequence at the end stays
        {"\xC2\xA1", "\xC2\xA1"},      // "¡" is no space
        {"\x1C x", "\x1C x"},          // nor is a separator control
    };
    for (const auto& c : cases) EXPECT_EQ(qv::utf8::trim(c.in), c.out) << c.in;
}

// C1 controls are encoded as C2 80 to C2 9F, so both ends are tried and C2 A0 lies just past them.
// The sv suffix keeps the text after the embedded NUL.
TEST(Utf8HasControl, C0DeleteAndC1AreControlOthersAreNot) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        bool control;
    } cases[] = {
        {"a\tb", true},
        {"\x7f", true},
        {"\xc2\x9f", true},
        {"\xc2\x80", true},
        {"x\0y"sv, true},
        {"\xc2\xa0", false},  // no-break space
        {"h\xc3\xa9 \xe2\x82\xac", false},
        {"\xc2", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::utf8::has_control(c.text), c.control) << c.text;
}

}  // namespace
