// Short codes: the text form and its round trip, the forms a customer may read out, the check
// digit against every single mistake it is there to catch, and the relay room of the room digits.
#include "core/src/channel/code.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace qv::channel {
namespace {

constexpr int kRandomCodes = 300;

// The thirteen digits of a code, without separators.
std::string digits_of(const Code& code) {
    std::string d = code_password(code);
    return d + damm_digit(d);
}

TEST(Code, CheckDigit) {
    EXPECT_EQ(damm_digit("572"), '4');  // the algorithm's published example
    EXPECT_EQ(damm_digit("5724"), '0');
    EXPECT_EQ(damm_digit(""), '0');
    EXPECT_EQ(format_code({0, 0}), "0000 000 000 000");
    EXPECT_EQ(code_password({7, 42}), "000700000042");
    EXPECT_EQ(code_password({9999, 99999999}), "999999999999");
}

TEST(Code, FormatParsesBack) {
    for (const Code& code : {Code{0, 0}, Code{9999, 99999999}, Code{1, 10000000}}) {
        EXPECT_EQ(parse_code(format_code(code)), code) << format_code(code);
    }
    for (int i = 0; i < kRandomCodes; ++i) {
        const Code code = fresh_code();
        ASSERT_LT(code.room, kCodeRooms);
        ASSERT_LT(code.secret, kCodeSecrets);
        const std::string text = format_code(code);
        ASSERT_EQ(text.size(), 16u) << text;
        EXPECT_EQ(text.substr(0, 4) + text.substr(5, 3) + text.substr(9, 3) + text.substr(13, 3),
                  digits_of(code))
            << text;
        EXPECT_EQ(text[4], ' ');
        EXPECT_EQ(text[8], ' ');
        EXPECT_EQ(text[12], ' ');
        EXPECT_EQ(parse_code(text), code) << text;
    }
}

TEST(Code, ParseAcceptsTheFormsReadOut) {
    const Code code{1234, 56789012};
    const std::string d = digits_of(code);
    const std::string cases[] = {
        format_code(code), d,
        d.substr(0, 4) + "-" + d.substr(4, 3) + "-" + d.substr(7, 3) + "-" + d.substr(10),
        d.substr(0, 4) + " " + d.substr(4, 3) + "-" + d.substr(7, 3) + " " + d.substr(10),
        d.substr(0, 1) + "-" + d.substr(1, 11) + " " + d.substr(12),
        // seven separators: twenty characters, the most there may be
        d.substr(0, 2) + " " + d.substr(2, 2) + " " + d.substr(4, 2) + " " + d.substr(6, 2) + " " +
            d.substr(8, 1) + " " + d.substr(9, 1) + " " + d.substr(10, 1) + " " + d.substr(11),
        // white space around does not count towards the twenty
        "  \t" + format_code(code) + "\r\n", std::string(10, ' ') + d + std::string(10, '\n'),
        "\xC2\xA0" + format_code(code) + "\xE3\x80\x80",  // no-break and ideographic space
    };
    for (const auto& text : cases) {
        EXPECT_EQ(parse_code(text), code) << '"' << text << '"';
    }
}

TEST(Code, ParseRefusesMalformedTexts) {
    const Code code{1234, 56789012};
    const std::string d = digits_of(code);
    const std::string f = format_code(code);
    // Digit strings of the wrong length whose check digit is right: "0" in front leaves the
    // check unchanged, and eleven digits with their own check digit make twelve.
    const std::string d14 = "0" + d;
    ASSERT_EQ(damm_digit(d14), '0');
    const std::string d12 = d.substr(0, 11) + damm_digit(d.substr(0, 11));
    std::string wrong_check = d;
    wrong_check.back() = wrong_check.back() == '9' ? '0' : static_cast<char>(d.back() + 1);
    const std::string cases[] = {
        "", "   ", d12, d14, d.substr(0, 12), wrong_check,
        // separators
        d.substr(0, 4) + "  " + d.substr(4), d.substr(0, 4) + " -" + d.substr(4),
        d.substr(0, 4) + "--" + d.substr(4), "-" + d, d + "-", "- " + f,
        d.substr(0, 4) + "\t" + d.substr(4), d.substr(0, 4) + "." + d.substr(4),
        d.substr(0, 4) + "_" + d.substr(4),
        d.substr(0, 4) + "\xC2\xA0" + d.substr(4),  // a no-break space inside
        // eight separators: 21 characters
        d.substr(0, 2) + " " + d.substr(2, 2) + " " + d.substr(4, 2) + " " + d.substr(6, 2) + " " +
            d.substr(8, 1) + " " + d.substr(9, 1) + " " + d.substr(10, 1) + " " + d.substr(11, 1) +
            " " + d.substr(12),
        // letters and other digits
        f.substr(0, 15) + "a", "O" + f.substr(1), "+" + f, f + "0",
        "\xEF\xBC\x91" + d.substr(1),  // a full-width one
    };
    for (const auto& text : cases) {
        EXPECT_EQ(parse_code(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(Code, CheckDigitCatchesEverySingleMistake) {
    for (int i = 0; i < kRandomCodes; ++i) {
        const std::string d = digits_of(fresh_code());
        ASSERT_TRUE(parse_code(d).has_value()) << d;
        for (size_t at = 0; at < d.size(); ++at) {
            for (char v = '0'; v <= '9'; ++v) {
                if (v == d[at]) continue;
                std::string changed = d;
                changed[at] = v;
                EXPECT_EQ(parse_code(changed), std::nullopt) << d << " read as " << changed;
            }
            if (at + 1 < d.size() && d[at] != d[at + 1]) {
                std::string swapped = d;
                std::swap(swapped[at], swapped[at + 1]);
                EXPECT_EQ(parse_code(swapped), std::nullopt) << d << " read as " << swapped;
            }
        }
    }
}

TEST(Code, RoomDependsOnTheRoomDigitsAlone) {
    std::set<qv::u128> rooms;
    for (uint32_t room = 0; room < kCodeRooms; ++room) {
        const auto r = static_cast<uint16_t>(room);
        const qv::u128 hashed = code_room({r, 0});
        EXPECT_TRUE(rooms.insert(hashed).second) << "room digits " << room << " share a room";
        if (room % 1000 == 0) {
            for (uint32_t secret : {1u, 12345678u, kCodeSecrets - 1}) {
                EXPECT_EQ(code_room({r, secret}), hashed) << room << " with secret " << secret;
            }
        }
    }
    EXPECT_NE(code_room({0, 0}), qv::u128{0});
}

}  // namespace
}  // namespace qv::channel
