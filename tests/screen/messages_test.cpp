// The desktop messages between the two computers: the exact bytes of every kind (those of every
// session so far), and the bodies refused, with their reasons.
#include "core/src/screen/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::screen::messages {
namespace {

// Each row is checked in both directions against the literal body. Decoding the literal rather
// than encode's own output means a mistake shared by encode and decode still fails here.
TEST(DesktopMessages, EveryKindHasTheBytesOfEverySessionSoFar) {
    struct Case {
        Message message;
        std::string body;
        // Length of the picture bytes announced by the header: the second number of an F or V
        // body, empty for the other kinds.
        std::optional<uint64_t> bytes;
    } cases[] = {
        {make(Kind::ask_view), "ASK VIEW", {}},
        {make(Kind::ask_control), "ASK CONTROL", {}},
        {make(Kind::ok), "OK", {}},
        {make(Kind::ok_video), "OK h264", {}},
        {make(Kind::end), "END", {}},
        {make(Kind::end_refused), "END REFUSED", {}},
        {make(Kind::end_no_input), "END NOINPUT", {}},
        {Message{Kind::end_other, {}, "LATER"}, "END LATER", {}},
        {make(Kind::frame, 1, 65000), "F 1 65000", 65000},
        {make(Kind::frame, UINT64_MAX, 4), "F 18446744073709551615 4", 4},
        {make(Kind::video_frame, 3, 2000000, 1), "V 3 2000000 K", 2000000},
        {make(Kind::video_frame, 4, 1, 0), "V 4 1 P", 1},
        {make(Kind::still), "S", {}},
        {make(Kind::key_request), "K", {}},
        {make(Kind::ack, 7), "A 7", {}},
        {input(5, "move 100 200"), "I 5 move 100 200", {}},
        {input(5, ""), "I 5 ", {}},
        {input(9, "text a  b "), "I 9 text a  b ", {}},
        {make(Kind::executed, 12), "E 12", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.message), c.body);
        auto back = decode(c.body);
        // Stops the test on a refusal, since the next line dereferences the result.
        ASSERT_TRUE(back) << c.body << ": " << back.reason;
        EXPECT_EQ(*back, c.message) << c.body;
        EXPECT_EQ(body_length(c.message), c.bytes) << c.body;
    }
    // Both 64-bit halves are non-zero, so an id cut to 64 bits, or one written in hex, would not
    // match the decimal text below.
    constexpr qv::u128 kId = (qv::u128{0x0123456789abcdefULL} << 64) | 0xfedcba9876543210ULL;
    EXPECT_EQ(envelope(kId, "A 7"), "D 1512366075204170947332355369683137040 A 7");
}

// Pins where parsing is lenient and where it is strict. One plus sign and leading zeros are taken,
// so different bodies can decode to the same number. Spaces count exactly: "I  5 x" has an empty
// number field, and "I 5" lacks the space that makes "I 5 " a valid empty command. Sizes are
// tested just outside their limits: 3 is refused for F while the test above takes 4, and 2000001
// is refused for V while 2000000 is taken.
TEST(DesktopMessages, NumbersAndMalformedBodies) {
    struct Case {
        std::string body;
        std::string_view reason;  // empty: taken
    } cases[] = {
        {"I +5 x", ""},
        {"I 007 x", ""},
        {"I 18446744073709551615 a", ""},
        {"I 18446744073709551616 a", "not a number"},
        {"I 5", "wrong number of fields"},
        {"I  5 x", "not a number"},
        {"I ++5 x", "not a number"},
        {"I + x", "not a number"},
        {"I -1 x", "not a number"},
        {"I 5x y", "not a number"},
        {"A x", "not a number"},
        {"A ", "not a number"},
        {"A 5 ", "wrong number of fields"},
        {"F 1 3", "number out of range"},
        {"F 1 900001", "number out of range"},
        {"F 1 4 ", "wrong number of fields"},
        {"F 1", "wrong number of fields"},
        {"V 1 0 K", "number out of range"},
        {"V 1 2000001 K", "number out of range"},
        {"V 1 5 X", "neither K nor P"},
        {"V 1 5 K ", "wrong number of fields"},
        {"END\r", "unknown record"},
        {"OK ", "unknown record"},
        {"ok", "unknown record"},
        {"S ", "unknown record"},
        {"", "unknown record"},
        {"ASK", "unknown record"},
    };
    for (const auto& c : cases) {
        auto r = decode(c.body);
        // Record and reason are checked separately, so a refusal without a reason fails, and so
        // does an accepted body that carries one.
        EXPECT_EQ(r.record.has_value(), c.reason.empty()) << c.body;
        EXPECT_EQ(r.reason, c.reason) << c.body;
    }
    // The longest word wins: a known reason is its own kind, any other is an end all the same.
    EXPECT_EQ(decode("END REFUSED")->kind, Kind::end_refused);
    EXPECT_EQ(decode("END REFUSED NOW")->kind, Kind::end_other);
    // The trailing space matters: bare "END" is Kind::end, while "END " has an empty reason word
    // and falls to end_other.
    EXPECT_EQ(decode("END ")->kind, Kind::end_other);
}

}  // namespace
}  // namespace qv::screen::messages
