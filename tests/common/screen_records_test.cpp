// The records between QVCore and its screen helper: the exact bytes of every kind, and the lines
// each way refuses, with their reasons.
#include "common/screen_records.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::screen_records {
namespace {

TEST(ScreenRecords, EveryKindHasTheBytesBothProgramsHaveAlwaysWritten) {
    struct Case {
        Way way;
        Record record;
        std::string line;
        std::optional<uint64_t> body;
    } cases[] = {
        {Way::from_host, make(Kind::ready, 4294967295u), "READY 4294967295", {}},
        {Way::from_host, make(Kind::capture_error), "ERROR", {}},
        {Way::from_host, make(Kind::no_accessibility), "NOAX", {}},
        {Way::from_host, make(Kind::refused), "REFUSED", {}},
        {Way::from_host, make(Kind::no_input), "NOINPUT", {}},
        {Way::from_host, make(Kind::portal), "PORTAL", {}},
        {Way::from_host, make(Kind::input_done, 1), "INPUT 1", {}},
        {Way::from_host, make(Kind::input_done, 0), "INPUT 0", {}},
        {Way::from_host, make(Kind::jpeg, 900000), "J 900000", 900000},
        {Way::from_host, make(Kind::jpeg, 0), "J 0", 0},
        {Way::from_host, make(Kind::video, 1999, 1), "V 1999 K", 1999},
        {Way::from_host, make(Kind::video, 5, 0), "V 5 P", 5},
        {Way::from_host, make(Kind::clipboard, 1), "CLIP 1", {}},
        {Way::from_host, make(Kind::clipboard, 0), "CLIP 0", {}},
        {Way::to_host, make(Kind::go), "GO", {}},
        {Way::to_host, make(Kind::key_frame), "KEY", {}},
        {Way::to_host, make(Kind::rate, 3360), "RATE 3360", {}},
        {Way::to_host, make(Kind::motion, 0, 65535), "I M 0 65535", {}},
        {Way::to_host, make(Kind::button, 272, 1), "I B 272 1", {}},
        {Way::to_host, make(Kind::wheel, uint64_t(-1)), "I W -1", {}},
        {Way::to_host, make(Kind::wheel, 10), "I W 10", {}},
        {Way::to_host, make(Kind::key, 29, 0), "I K 29 0", {}},
        {Way::to_host, make(Kind::text, 128512), "I T 128512", {}},
        {Way::to_host, make(Kind::end_action), "I .", {}},
        {Way::to_viewer, make(Kind::frame, 12, 900000), "12 900000", 900000},
        {Way::to_viewer, make(Kind::video_frame, 12, 5000, 1), "V 12 5000 K", 5000},
        {Way::to_viewer, make(Kind::video_frame, 13, 7, 0), "V 13 7 P", 7},
        {Way::from_viewer, make(Kind::ack, UINT64_MAX), "A 18446744073709551615", {}},
        {Way::from_viewer, make(Kind::need_key), "KEY", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.way, c.record), c.line);
        auto back = decode(c.way, c.line);
        ASSERT_TRUE(back) << c.line << ": " << back.reason;
        EXPECT_EQ(*back, c.record) << c.line;
        EXPECT_EQ(body_length(c.way, c.record), c.body) << c.line;
    }
    EXPECT_EQ(steps(*decode(Way::to_host, "I W -10")), -10);
}

TEST(ScreenRecords, MalformedLinesAreRefusedWithTheirReason) {
    struct Case {
        Way way;
        std::string line;
        std::string_view reason;
    } cases[] = {
        {Way::from_host, "READY 0", "number out of range"},
        {Way::from_host, "READY 4294967296", "number out of range"},
        {Way::from_host, "READY", "unknown record"},
        {Way::from_host, "ERROR ", "unknown record"},
        {Way::from_host, "ERROR\r", "unknown record"},
        {Way::from_host, "j 4", "unknown record"},
        {Way::from_host, "", "unknown record"},
        {Way::from_host, "J 900001", "number out of range"},
        {Way::from_host, "J -1", "not a number"},
        {Way::from_host, "J 1 ", "wrong number of fields"},
        {Way::from_host, "V 0 K", "number out of range"},
        {Way::from_host, "V 12 X", "neither K nor P"},
        {Way::from_host, "V 12", "wrong number of fields"},
        {Way::from_host, "V 12 KP", "neither K nor P"},
        {Way::from_host, "INPUT 2", "neither 1 nor 0"},
        {Way::from_host, "CLIP 2", "neither 1 nor 0"},
        {Way::from_host, "GO", "unknown record"},  // a command, not the host's
        {Way::to_host, "RATE 0", "number out of range"},
        {Way::to_host, "RATE 1000001", "number out of range"},
        {Way::to_host, "GO ", "unknown record"},
        {Way::to_host, "go", "unknown record"},
        {Way::to_host, "I M 65536 0", "number out of range"},
        {Way::to_host, "I M  1 2", "not a number"},
        {Way::to_host, "I M 1 2 ", "wrong number of fields"},
        {Way::to_host, "I M 5", "wrong number of fields"},
        {Way::to_host, "I B 280 0", "number out of range"},
        {Way::to_host, "I W 0", "number out of range"},
        {Way::to_host, "I W 11", "number out of range"},
        {Way::to_host, "I W -+1", "not a number"},
        {Way::to_host, "I T 31", "not a printable character"},
        {Way::to_host, "I T 127", "not a printable character"},
        {Way::to_host, "I T 55296", "not a printable character"},
        {Way::to_host, "I T 1114112", "not a printable character"},
        {Way::to_host, "I .x", "unknown record"},
        {Way::to_viewer, "7  1234", "wrong number of fields"},
        {Way::to_viewer, "-7 1", "not a number"},
        {Way::to_viewer, "7 0", "number out of range"},
        {Way::to_viewer, "7 900001", "number out of range"},
        {Way::to_viewer, "V 8 2000001 P", "number out of range"},
        {Way::to_viewer, "V 8 12 K K", "wrong number of fields"},
        {Way::to_viewer, "7\t1234", "wrong number of fields"},
        {Way::from_viewer, "A 18446744073709551616", "not a number"},
        {Way::from_viewer, "A ", "not a number"},
        {Way::from_viewer, "A x", "not a number"},
        {Way::from_viewer, "A 5 ", "wrong number of fields"},
        {Way::from_viewer, "A", "unknown record"},
        {Way::from_viewer, "a 5", "unknown record"},
        {Way::from_viewer, "READY 3", "unknown record"},
        {Way::from_host, "PORTAL ", "unknown record"},
        {Way::from_host, "INPUT", "unknown record"},
        {Way::from_host, "CLIP", "unknown record"},
        {Way::from_host, "J", "unknown record"},
        {Way::from_viewer, "move 1 2", "unknown record"},
        {Way::from_viewer, "A 1" + std::string(1021, '0'), "line too long"},
    };
    for (const auto& c : cases) {
        auto r = decode(c.way, c.line);
        EXPECT_FALSE(r) << c.line;
        EXPECT_EQ(r.reason, c.reason) << c.line;
    }
    EXPECT_TRUE(decode(Way::from_viewer, "A +5")) << "a leading + as in every number of ours";
}

}  // namespace
}  // namespace qv::screen_records
