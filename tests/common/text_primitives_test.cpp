// The shared text primitives against independent references: the strict UTF-8 decoder checked
// over every sequence of up to three bytes and every four-byte lead, the replacement of maximal
// invalid subparts, trimming next to invalid bytes, the unsigned reader at 128 bits, the JPEG
// markers, the words and the relay hello bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fd.h"
#include "common/jpeg_markers.h"
#include "common/lines.h"
#include "common/net.h"
#include "common/number.h"
#include "common/relay_hello.h"
#include "common/utf8.h"
#include "common/words.h"

namespace {

// A reference decoder by code point: the value first, then the range checks.
size_t reference_length(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xe0) == 0xc0) {
        len = 2, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        len = 3, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        len = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[k]);
        if ((cc & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3f);
    }
    bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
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
        for (size_t at = 0; at <= 20; ++at) {
            std::string s(20, 'a');
            s.insert(at, bad);
            EXPECT_FALSE(qv::utf8::valid(s)) << at;
            s.replace(at, bad.size(), "\xf0\x9f\x98\x80");
            EXPECT_TRUE(qv::utf8::valid(s)) << at;
        }
    }
}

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

TEST(ParseUnsigned, WidthsAndDigitLimits) {
    EXPECT_EQ(qv::parse_unsigned<uint8_t>("255"), uint8_t{255});
    EXPECT_FALSE(qv::parse_unsigned<uint8_t>("256"));
    EXPECT_EQ(qv::parse_unsigned<qv::u128>("18446744073709551616"), qv::u128{1} << 64);
    EXPECT_EQ(qv::parse_unsigned<uint64_t>("0001", 4), 1u);
    EXPECT_FALSE(qv::parse_unsigned<uint64_t>("00001", 4));
    EXPECT_EQ(qv::parse_unsigned<uint64_t>("+0001", 4), 1u);  // the sign is no digit
}

TEST(SplitWords, AsciiWhiteSpaceOnly) {
    using W = std::vector<std::string_view>;
    struct Case {
        std::string_view in;
        W out;
    } cases[] = {
        {"", {}},
        {" \t\r\n\v\f", {}},
        {"  a\tbb\v\fc \n", {"a", "bb", "c"}},
        {"x\xC2\xA0y", {"x\xC2\xA0y"}},  // no-break space is no separator here
        {"\x1Cz", {"\x1Cz"}},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::split_words(c.in), c.out) << c.in;
}

// Every line of `input` (sent, then the end of input) read with read_line_or_end(max), then
// "<end>" or the error that stopped it.
std::vector<std::string> lines_to_end(std::string_view input, size_t max) {
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe"};
    qv::Fd rd(fds[0]), wr(fds[1]);
    if (!qv::net::write_all(wr.get(), input).ok()) return {"write"};
    wr.reset();
    qv::LineReader r(rd.get());
    std::vector<std::string> out;
    for (;;) {
        auto line = r.read_line_or_end(max, qv::kNoDeadline);
        if (!line) return out.push_back(line.error().message()), out;
        if (!*line) return out.push_back("<end>"), out;
        out.push_back(std::move(**line));
    }
}

TEST(LineReader, LastLineAndLimitAtTheEndOfInput) {
    const std::string bad = qv::make_error_code(qv::errc::invalid_data).message();
    using L = std::vector<std::string>;
    struct Case {
        std::string_view input;
        size_t max;
        L lines;
    } cases[] = {
        {"", 4, {"<end>"}},
        {"\n", 4, {"", "<end>"}},
        {"ab\ncd", 4, {"ab", "cd", "<end>"}},
        {"abc\n", 4, {"abc", "<end>"}},  // the LF counts: 4 bytes
        {"abcd", 4, {"abcd", "<end>"}},  // a last line of max bytes, no LF
        {"abcd\n", 4, {bad}},
        {"abcde", 4, {bad}},
        {"a\nbcde\nf", 4, {"a", bad}},
        {"x\r\n\r", SIZE_MAX, {"x\r", "\r", "<end>"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_to_end(c.input, c.max), c.lines) << c.input;
}

TEST(JpegMarkers, StartAndEndOfImage) {
    struct Case {
        std::string_view bytes;
        bool jpeg;
    } cases[] = {
        {"\xFF\xD8\xFF\xD9", true},
        {"\xFF\xD8"
         "A\xFF\xD9",
         true},
        {"\xFF\xD9", false},
        {"\xFF\xD8", false},
        {"\xFF", false},
        {"", false},
        {"\xFF\xD8\xFF\xD8", false},
        {"\xD8\xFF\xFF\xD9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv::jpeg_markers(c.bytes), c.jpeg) << c.bytes.size();
        EXPECT_EQ(qv::jpeg_markers(std::as_bytes(std::span(c.bytes.data(), c.bytes.size()))),
                  c.jpeg);
    }
}

TEST(RelayHello, EncodesWhatItParses) {
    using namespace qv::relay_hello;
    for (Hello h : {Hello{Role::host, 0}, Hello{Role::joiner, ~qv::u128{0}},
                    Hello{Role::host, qv::u128{0x0102} << 112}}) {
        auto wire = encode(h);
        EXPECT_EQ(check(std::span(wire).first(5)), State::incomplete);
        EXPECT_EQ(parse(wire), h);
        wire[4] = std::byte{'X'};
        EXPECT_EQ(check(std::span(wire).first(5)), State::invalid);
        EXPECT_FALSE(parse(wire));
    }
}

}  // namespace
