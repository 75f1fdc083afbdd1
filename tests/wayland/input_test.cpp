// Event synthesis on a real Wayland compositor (sway headless, two outputs side by side),
// observed by recorder windows full screen on each output: where pointer actions land, which
// characters text delivers through the uploaded keymaps, which modifiers chords carry, and which
// backend an action takes, Wayland or X11, by the session's WAYLAND_DISPLAY.
#include "core/src/input/input.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/bytes.h"
#include "tests/input/recorded.h"
#include "tests/input/xserver.h"
#include "tests/wayland/desktop.h"

namespace qv {
namespace {

using test::WaylandRecorder;

using test::action;
using test::words;

std::string hex(unsigned long v) {
    std::ostringstream o;
    o << std::hex << v;
    return o.str();
}

class WaylandInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::in_wayland_desktop()) << "run through tests/wayland/session.sh";
        for (const auto& m : test::wayland_monitors()) {
            if (m.name == "HEADLESS-1") left_ = m;
            if (m.name == "HEADLESS-2") right_ = m;
        }
        ASSERT_EQ(left_.width, 1280);
        ASSERT_EQ(right_.x, 1280);
        ASSERT_EQ(right_.width, 1024);
        ASSERT_TRUE(test::devices_first());
        ASSERT_TRUE(left_rec_.start("qv-left", "HEADLESS-1"));
        ASSERT_TRUE(right_rec_.start("qv-right", "HEADLESS-2"));
    }

    // The next `n` lines of a recorder that are not motions (n motions with `motions`).
    static std::vector<std::string> lines(WaylandRecorder& r, size_t n, bool motions = false) {
        std::vector<std::string> out;
        while (out.size() < n) {
            auto line = r.next();
            if (!line) break;
            if (!motions && line->rfind("motion ", 0) == 0) continue;
            out.push_back(*line);
        }
        return out;
    }

    // Characters a recorder reads, until `count` of them arrived.
    static std::u32string characters(WaylandRecorder& r, size_t count) {
        std::u32string got;
        while (got.size() < count) {
            auto line = r.next();
            if (!line) break;
            auto w = words(*line);
            if (w.size() < 3 || w[0] != "key" || w[2] == "0") continue;  // Shift and the like
            got += static_cast<char32_t>(std::stoul(w[2], nullptr, 16));
        }
        return got;
    }

    wayland::Monitor left_, right_;
    WaylandRecorder left_rec_, right_rec_;
};

TEST_F(WaylandInput, PointerLandsOnTheTargetedOutput) {
    EXPECT_NE(left_.id, right_.id);
    EXPECT_EQ(left_.id, wayland::monitor_id("HEADLESS-1"));
    // Two outputs: the monitor share's entry refuses, as do unknown monitors.
    EXPECT_FALSE(input::platform::desktop(action("click 100 100")));
    EXPECT_FALSE(input::platform::targeted(action("click 100 100"), 0));
    EXPECT_FALSE(input::platform::targeted(action("click 100 100"), left_.id ^ right_.id ^ 7));

    struct Case {
        bool right;
        std::string line;
        std::vector<std::string> want;  // what that output's recorder gets, motions left out
    };
    // 65535 is the last pixel; positions round to the nearest (32768 on 1024 → 511.5 → 512).
    const std::vector<Case> cases = {
        {false, "click 0 0", {"press 1 0 0", "release 1 0 0"}},
        {false, "click 65535 65535", {"press 1 1279 719", "release 1 1279 719"}},
        {true, "click 0 0", {"press 1 0 0", "release 1 0 0"}},
        {true, "right 32768 16384", {"press 3 512 192", "release 3 512 192"}},
        {true, "up 65535 65535", {"scroll up 1023 767"}},
        {false, "down 32768 32768", {"scroll down 640 360"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(input::platform::targeted(action(c.line), c.right ? right_.id : left_.id))
            << c.line;
        EXPECT_EQ(lines(c.right ? right_rec_ : left_rec_, c.want.size()), c.want) << c.line;
    }
    // A move alone is a motion where it points.
    ASSERT_TRUE(input::platform::targeted(action("move 65535 0"), right_.id));
    EXPECT_EQ(lines(right_rec_, 1, true), std::vector<std::string>{"motion 1023 0"});
    // Nothing reached the other window out of turn.
    left_rec_.settle();
    ASSERT_TRUE(input::platform::targeted(action("click 65535 0"), left_.id));
    EXPECT_EQ(lines(left_rec_, 1), std::vector<std::string>{"press 1 1279 0"});
}

// The drag: the press at the start, the 13 intermediate points and the release at the end, all
// at start + (end − start) × t ÷ 14, here on the right output.
TEST_F(WaylandInput, DragMovesThroughFifteenPoints) {
    ASSERT_TRUE(input::platform::targeted(action("drag 0 0 14000 65535"), right_.id));
    std::vector<std::string> want;
    for (int t = 0; t <= 14; ++t) {
        long x = std::lround(1023.0 * 1000 * t / 65535), y = std::lround(767.0 * t / 14);
        std::string at = std::to_string(x) + " " + std::to_string(y);
        if (t > 0) want.push_back("motion " + at);
        if (t == 0) want.push_back("press 1 " + at);
        if (t == 14) want.push_back("release 1 " + at);
    }
    // The first motion, to the start, may or may not be told apart from the pointer's place.
    std::vector<std::string> got;
    while (got.size() < want.size()) {
        auto line = right_rec_.next();
        if (!line) break;
        if (got.empty() && line->rfind("motion ", 0) == 0) continue;
        got.push_back(*line);
    }
    EXPECT_EQ(got, want);
}

TEST_F(WaylandInput, TextWithAccentsAndEmojiArrivesWhole) {
    // The keyboard goes to the window clicked last.
    ASSERT_TRUE(input::platform::targeted(action("click 32768 32768"), right_.id));
    right_rec_.settle();
    std::u32string many = U"Perché così? Già più ";
    for (char32_t c = U'α'; c <= U'ω'; ++c) many += c;
    many += U" €😀👍🎉 àèéìòù ABC xyz 0189 «»—…";
    // More distinct characters than one keymap holds (222 in 401 bytes): two maps.
    std::u32string wide;
    for (char32_t c = 0x20; c <= 0x7E; ++c) {
        if (!std::isalpha(static_cast<int>(c))) wide += c;
    }
    for (char32_t c = 0xA1; c <= 0xFF; ++c) wide += c;
    for (char32_t c = U'А'; c <= U'я'; ++c) wide += c;
    for (char32_t c = U'α'; c < U'α' + 20; ++c) wide += c;
    for (const std::u32string& text : {std::u32string(U"é😀"), many, wide, std::u32string(U"ok")}) {
        const std::string utf8 = test::utf8(text);
        ASSERT_LE(utf8.size(), 512u);
        ASSERT_TRUE(input::platform::targeted(action("text " + utf8), right_.id));
        EXPECT_EQ(test::utf8(characters(right_rec_, text.size())), utf8);
    }
    // The monitor id only places the pointer: the text went to the focused window either way.
    ASSERT_TRUE(input::platform::targeted(action("text Z"), left_.id));
    EXPECT_EQ(test::utf8(characters(right_rec_, 1)), "Z");
}

TEST_F(WaylandInput, KeysAndChordsCarryTheirModifiers) {
    ASSERT_TRUE(input::platform::targeted(action("click 100 100"), left_.id));
    left_rec_.settle();
    struct Case {
        std::string line;
        unsigned keyval;  // GDK key value
        unsigned state;   // 1 Shift, 4 Control
    };
    const std::vector<Case> cases = {
        {"key Backspace", 0xff08, 0},    {"key Tab", 0xff09, 0},
        {"key Enter", 0xff0d, 0},        {"key Escape", 0xff1b, 0},
        {"key ArrowLeft", 0xff51, 0},    {"key ArrowUp", 0xff52, 0},
        {"key ArrowRight", 0xff53, 0},   {"key ArrowDown", 0xff54, 0},
        {"key Delete", 0xffff, 0},       {"shortcut primary 67", 'c', 4},
        {"shortcut primary 86", 'v', 4}, {"shortcut primary 90", 'z', 4},
        {"shortcut primary 89", 'Z', 5}, {"shortcut primary 37", 0xff51, 4},
        {"shortcut both 37", 0xff51, 5}, {"shortcut shift 40", 0xff54, 1},
        {"key Enter", 0xff0d, 0},  // every modifier was released again
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(input::platform::targeted(action(c.line), left_.id)) << c.line;
        std::string got;
        for (int i = 0; i < 4 && got.empty(); ++i) {
            auto line = left_rec_.next();
            if (!line) break;
            auto w = words(*line);
            if (w[0] != "key") continue;
            const unsigned keyval = static_cast<unsigned>(std::stoul(w[1], nullptr, 16));
            if (keyval == 0xffe1 || keyval == 0xffe3) continue;  // Shift_L, Control_L
            got = w[1] + " " + w[3];
        }
        EXPECT_EQ(got, hex(c.keyval) + " " + hex(c.state)) << c.line;
    }
    // Shift+Tab: GTK reads the shifted Tab as ISO_Left_Tab or as Tab with Shift.
    ASSERT_TRUE(input::platform::targeted(action("shortcut shift 9"), left_.id));
    std::string tab;
    for (int i = 0; i < 4 && tab.empty(); ++i) {
        auto line = left_rec_.next();
        if (!line) break;
        auto w = words(*line);
        if (w[0] == "key" && w[1] != "ffe1") tab = w[1] + " " + w[3];
    }
    EXPECT_TRUE(tab == "fe20 1" || tab == "ff09 1") << tab;
}

// The backend follows WAYLAND_DISPLAY: with it, an X display beside the compositor sees
// nothing; without it, the same action goes to the X display through XTest.
TEST_F(WaylandInput, BackendFollowsTheSession) {
    test::XServer x;
    ASSERT_TRUE(x.start(640, 480));
    test::Recorder xrec;
    ASSERT_TRUE(xrec.start(x.name()));
    setenv("DISPLAY", x.name().c_str(), 1);
    while (xrec.next(milliseconds(300))) {
    }
    const std::string wayland_display = std::getenv("WAYLAND_DISPLAY");

    ASSERT_TRUE(input::platform::targeted(action("click 0 0"), left_.id));
    EXPECT_EQ(lines(left_rec_, 2), (std::vector<std::string>{"press 1 0 0", "release 1 0 0"}));
    EXPECT_FALSE(xrec.next(milliseconds(300))) << "the X display got an event";

    // X11's own refusal of a Wayland session is lifted too, as on a plain X desktop.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    const uint32_t only = x.monitors().at(0).id;
    EXPECT_FALSE(input::platform::targeted(action("click 0 0"), left_.id));
    ASSERT_TRUE(input::platform::targeted(action("click 65535 65535"), only));
    EXPECT_EQ(xrec.next(), std::optional<std::string>("motion 639 479 0"));
    EXPECT_EQ(xrec.next(), std::optional<std::string>("press 1 639 479 0"));
    EXPECT_EQ(xrec.next(), std::optional<std::string>("release 1 639 479 100"));
    setenv("WAYLAND_DISPLAY", wayland_display.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);

    // A WAYLAND_DISPLAY without a compositor behind it: nothing, not even X.
    setenv("WAYLAND_DISPLAY", "wayland-none", 1);
    EXPECT_FALSE(input::platform::desktop(action("click 1 1")));
    EXPECT_FALSE(input::platform::targeted(action("text a"), left_.id));
    // Back on the compositor the backend makes its devices anew; the windows bind to them.
    setenv("WAYLAND_DISPLAY", wayland_display.c_str(), 1);
    ASSERT_TRUE(test::devices_first());
    left_rec_.settle();
    ASSERT_TRUE(input::platform::targeted(action("click 65535 0"), left_.id));
    EXPECT_EQ(lines(left_rec_, 1), std::vector<std::string>{"press 1 1279 0"});
    EXPECT_FALSE(xrec.next(milliseconds(300)));
    unsetenv("DISPLAY");
}

// With one output the monitor share's entry injects there (run with QV_WAYLAND_OUTPUTS=1).
TEST(WaylandOneOutput, TheDesktopEntryTakesTheOnlyOutput) {
    ASSERT_TRUE(test::in_wayland_desktop());
    const auto monitors = test::wayland_monitors();
    ASSERT_EQ(monitors.size(), 1u);
    ASSERT_TRUE(test::devices_first());
    WaylandRecorder rec;
    ASSERT_TRUE(rec.start("qv-only", "HEADLESS-1"));
    ASSERT_TRUE(input::platform::desktop(action("click 65535 65535")));
    ASSERT_TRUE(input::platform::targeted(action("right 0 0"), monitors.front().id));
    ASSERT_TRUE(input::platform::desktop(action("text ok")));
    std::vector<std::string> got;
    while (got.size() < 6) {
        auto line = rec.next();
        if (!line) break;
        if (line->rfind("motion ", 0) != 0) got.push_back(*line);
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"press 1 1279 719", "release 1 1279 719", "press 3 0 0",
                                        "release 3 0 0", "key 6f 6f 0", "key 6b 6b 0"}));
}

}  // namespace
}  // namespace qv
