// The viewer's and the capture side's pure rules: sizes, pointer mapping, the key table.
#include <X11/keysym.h>  // key symbols only: no Xlib macros
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVScreen/src/keys.h"
#include "QVScreen/src/monitor_label.h"
#include "QVScreen/src/options.h"
#include "QVScreen/src/placement.h"
#include "QVScreen/src/pointer.h"
#include "QVScreen/src/scale.h"

namespace qv::screen_helper {
namespace {

TEST(ScaledSize, KeepsProportionsWithinTheLimitsAndNeverEnlarges) {
    struct Case {
        int w, h;
        Size want;
    } cases[] = {
        {1920, 1080, {1600, 900}},
        {1280, 800, {1280, 800}},
        {3024, 1964, {1539, 1000}},
        {1600, 1000, {1600, 1000}},
        {1601, 1000, {1600, 999}},
        {1600, 1001, {1598, 1000}},
        {3840, 2160, {1600, 900}},
        {2560, 1600, {1600, 1000}},
        {1000, 3000, {333, 1000}},
        {640, 480, {640, 480}},
        {1, 1, {1, 1}},
        {100000, 10, {1600, 1}},
        {1964, 1964, {1000, 1000}},
        {5120, 1440, {1600, 450}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaled_size(c.w, c.h), c.want) << c.w << "x" << c.h;
    }
}

TEST(Resized, ToTheDrawnSizeRowsPackedColoursKept) {
    Picture p;
    p.width = 160;
    p.height = 100;
    p.stride = 160 * 4 + 16;  // padded rows in
    p.pixels.assign(static_cast<size_t>(p.stride) * 100, 0);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 160; ++x) {
            unsigned char* px = p.pixels.data() + static_cast<size_t>(y) * p.stride + x * 4;
            px[2] = x < 80 ? 200 : 10;  // red on the left half
        }
    }
    for (auto [w, h] : {std::pair{116, 73}, std::pair{320, 200}}) {
        auto r = resized(p, w, h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->width, w);
        EXPECT_EQ(r->height, h);
        EXPECT_EQ(r->stride, w * 4);
        EXPECT_EQ(r->pixels.size(), static_cast<size_t>(w) * 4 * h);
        const size_t row = static_cast<size_t>(h / 2) * r->stride;
        EXPECT_NEAR(r->pixels[row + 2], 200, 3);  // left edge
        EXPECT_NEAR(r->pixels[row + (w - 1) * 4 + 2], 10, 3);
    }
    EXPECT_FALSE(resized(p, 0, 10));
    EXPECT_FALSE(resized(Picture{}, 10, 10));
}

// A picture of noise: any row or column taken from the wrong place shows.
Picture noise(int width, int height, int padding) {
    Picture p;
    p.width = width;
    p.height = height;
    p.stride = width * 4 + padding;
    p.pixels.resize(static_cast<size_t>(p.stride) * height);
    unsigned seed = static_cast<unsigned>(width * 7919 + height);
    for (auto& b : p.pixels)
        b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    return p;
}

TEST(Scaler, TheSamePixelsAsOnePass) {
    // Monitors of many sizes to the size they are sent at, one scaler used for all in turn, and
    // an enlargement; each against one pass of the same filter.
    const std::pair<int, int> monitors[] = {{1920, 1080}, {3840, 2160}, {1601, 1001}, {1999, 1333},
                                            {3200, 2000}, {1700, 3000}, {1601, 7},    {800, 2}};
    Scaler scaler;
    for (int round = 0; round < 2; ++round) {
        for (auto [w, h] : monitors) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const Picture p = noise(w, h, 12);
            const Size out = w == 800 ? Size{1600, 4} : scaled_size(w, h);
            auto want = resized(p, out.width, out.height);
            ASSERT_TRUE(want);
            std::vector<unsigned char> got(want->pixels.size(), 0);
            ASSERT_TRUE(scaler.scale({p.pixels.data(), w, h, p.stride}, got.data(), out.width,
                                     out.height, want->stride));
            EXPECT_TRUE(got == want->pixels);
        }
    }
    std::vector<unsigned char> out(400);
    const Picture p = noise(20, 20, 0);
    EXPECT_FALSE(scaler.scale({p.pixels.data(), 20, 20, 80}, out.data(), 0, 10, 0));
    EXPECT_FALSE(scaler.scale({nullptr, 20, 20, 80}, out.data(), 10, 10, 40));
    EXPECT_TRUE(scaler.scale({p.pixels.data(), 20, 20, 80}, out.data(), 10, 10, 40));
}

TEST(Options, LooksOnlyForHostAndManualAnywhere) {
    struct Case {
        std::vector<std::string_view> args;
        bool host, control;
    } cases[] = {
        {{"host", "manual"}, true, true},   {{"manual", "host"}, true, true},
        {{"host", "view"}, true, false},    {{"viewer", "manual"}, false, true},
        {{"viewer", "view"}, false, false}, {{}, false, false},
        {{"HOST", "Manual"}, false, false}, {{"x", "y", "host"}, true, false},
    };
    for (const auto& c : cases) {
        auto o = parse_options(c.args);
        EXPECT_EQ(o.host, c.host);
        EXPECT_EQ(o.control, c.control);
    }
}

void expect_rect(const Rect& got, const Rect& want) {
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.width, want.width, 1e-9);
    EXPECT_NEAR(got.height, want.height, 1e-9);
}

TEST(FitFrame, CentresTheFrameWithItsProportions) {
    expect_rect(fit_frame(1160, 690, 800, 450), {0, 18.75, 1160, 652.5});  // enlarged
    expect_rect(fit_frame(1160, 690, 100, 100), {235, 0, 690, 690});       // black sides
    expect_rect(fit_frame(400, 300, 1600, 1200), {0, 0, 400, 300});        // reduced
    expect_rect(fit_frame(1160, 690, 1600, 900), {0, 18.75, 1160, 652.5});
    EXPECT_EQ(fit_frame(0, 690, 800, 450), Rect{});
    EXPECT_EQ(fit_frame(1160, 690, 0, 450), Rect{});
}

TEST(MapPoint, TopLeftOriginCutTowardsZeroEdgesHalfOpen) {
    const Rect fit{100, 50, 800, 400};
    struct Case {
        double x, y;
        std::optional<RemotePoint> want;
    } cases[] = {
        {500, 250, RemotePoint{32767, 32767}},  // the centre: 65535 × 0.5 cut towards zero
        {100, 50, RemotePoint{0, 0}},           // left and top edges belong to the frame
        {899.99, 449.995, RemotePoint{65534, 65534}},
        {900, 250, std::nullopt},  // right edge excluded
        {500, 450, std::nullopt},  // bottom edge excluded
        {99.9, 250, std::nullopt},
        {500, 49.9, std::nullopt},
        {300, 150, RemotePoint{16383, 16383}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_point(fit, c.x, c.y), c.want) << c.x << "," << c.y;
    }
    EXPECT_EQ(map_point(Rect{10, 10, 0, 100}, 10, 20), std::nullopt);
    EXPECT_EQ(map_point(Rect{}, 0, 0), std::nullopt);
}

TEST(ReleaseLine, ClickBelowDistance320DragFromThere) {
    const RemotePoint down{1000, 1000};
    EXPECT_EQ(release_line(down, {1200, 1100}), "click 1200 1100");           // 200 + 100 = 300
    EXPECT_EQ(release_line(down, {1200, 1120}), "drag 1000 1000 1200 1120");  // 320
    EXPECT_EQ(release_line(down, {800, 880}), "drag 1000 1000 800 880");      // both negative
    EXPECT_EQ(release_line(down, {681, 1000}), "click 681 1000");             // 319
    EXPECT_EQ(release_line(down, down), "click 1000 1000");
}

TEST(ScrollLine, OneLinePerEventWhateverTheDelta) {
    const RemotePoint at{5, 6};
    EXPECT_EQ(scroll_line(ScrollKind::up, 0, at), "up 5 6");
    EXPECT_EQ(scroll_line(ScrollKind::down, 0, at), "down 5 6");
    EXPECT_EQ(scroll_line(ScrollKind::smooth, -0.1, at), "up 5 6");
    EXPECT_EQ(scroll_line(ScrollKind::smooth, -10, at), "up 5 6");
    EXPECT_EQ(scroll_line(ScrollKind::smooth, 0.1, at), "down 5 6");
    EXPECT_EQ(scroll_line(ScrollKind::smooth, 0, at), std::nullopt);
    EXPECT_EQ(scroll_line(ScrollKind::other, 0, at), std::nullopt);  // horizontal
}

TEST(StatusArea, BottomLeftOnARoomyMonitorOnTheBottomEdgeOfASmallOne) {
    struct Case {
        Area monitor, want;
    } cases[] = {
        {{0, 0, 1920, 1080}, {20, 978, 370, 42}},
        {{1920, 0, 1920, 1080}, {1940, 978, 370, 42}},
        {{0, 200, 1280, 800}, {20, 898, 370, 42}},
        {{0, 0, 800, 408}, {20, 306, 370, 42}},    // 102 is a quarter: still the gap
        {{0, 0, 800, 407}, {20, 365, 370, 42}},    // below that: the bottom edge
        {{0, 0, 320, 200}, {0, 158, 320, 42}},     // narrower than the window: as wide
        {{0, 0, 380, 240}, {10, 198, 370, 42}},    // the left gap shrinks to what is left
        {{100, 50, 200, 30}, {100, 50, 200, 30}},  // lower than the window: the whole monitor
    };
    for (const auto& c : cases) {
        const Area got = status_area(c.monitor);
        EXPECT_EQ(got, c.want) << c.monitor.width << "x" << c.monitor.height << ": " << got.x << ","
                               << got.y << " " << got.width << "x" << got.height;
    }
}

// The viewer keeps clear of the app's window where the monitor leaves room beside it, taking
// the part that shows the picture largest; otherwise it is centred as it would be alone.
TEST(ViewerArea, BesideTheAppWhereThereIsRoom) {
    struct Case {
        const char* what;
        Area work;
        std::optional<Area> app;
        Area want;
    } cases[] = {
        {"no app", {0, 0, 1920, 1080}, std::nullopt, {380, 195, 1160, 690}},
        {"app clear of the centre",
         {0, 0, 1920, 1080},
         Area{0, 0, 370, 600},
         {380, 195, 1160, 690}},
        {"1024x768, compact app on top: below it",
         {0, 0, 1024, 768},
         Area{0, 0, 640, 330},
         {0, 330, 1024, 438}},
        {"1024x768, tall app at the left: right of it",
         {0, 0, 1024, 768},
         Area{0, 0, 640, 768},
         {640, 39, 384, 690}},
        {"1024x768, app in the middle: the larger side",
         {0, 0, 1024, 768},
         Area{300, 0, 400, 768},
         {700, 39, 324, 690}},
        {"1280x800, app on the right",
         {0, 0, 1280, 800},
         Area{700, 100, 580, 600},
         {0, 55, 700, 690}},
        {"a work area below a panel",
         {0, 30, 1024, 738},
         Area{0, 30, 640, 330},
         {0, 360, 1024, 408}},
        {"no room beside the app: centred",
         {0, 0, 800, 600},
         Area{100, 100, 600, 450},
         {0, 0, 800, 600}},
        {"app on the second monitor's area",
         {1920, 0, 1024, 768},
         Area{1920, 0, 640, 330},
         {1920, 330, 1024, 438}},
    };
    for (const auto& c : cases) {
        const Area got = viewer_area(c.work, c.app);
        EXPECT_EQ(got, c.want) << c.what << ": " << got.x << "," << got.y << " " << got.width << "x"
                               << got.height;
    }
}

TEST(CentredArea, AtMostTheMonitorAndCentredOnIt) {
    EXPECT_EQ(centred_area({0, 0, 1920, 1080}, 400, 200), (Area{760, 440, 400, 200}));
    EXPECT_EQ(centred_area({1920, 0, 1920, 1080}, 400, 200), (Area{2680, 440, 400, 200}));
    EXPECT_EQ(centred_area({0, 0, 320, 200}, 390, 216), (Area{0, 0, 320, 200}));
    EXPECT_EQ(centred_area({0, 0, 320, 200}, 300, 216), (Area{10, 0, 300, 200}));
}

TEST(MonitorLabel, ConnectorNamesAsTheyAreOthersByTheirPlace) {
    struct Case {
        const char* name;
        size_t index;
        const char* want;
    } cases[] = {
        {"HDMI-1", 0, "HDMI-1 · 1920 × 1080"},
        {"eDP-1", 1, "eDP-1 · 1920 × 1080"},
        {"DP-2-1", 2, "DP-2-1 · 1920 × 1080"},
        {"screen", 0, "Monitor 1 · 1920 × 1080"},  // Xvfb's own monitor
        {"LEFT", 1, "Monitor 2 · 1920 × 1080"},    // no digit: a name a user made up
        {"", 2, "Monitor 3 · 1920 × 1080"},
        {"1-HDMI", 0, "Monitor 1 · 1920 × 1080"},
        {"HDMI 1", 0, "Monitor 1 · 1920 × 1080"},
        {"VeryLongConnectorName-123", 0, "Monitor 1 · 1920 × 1080"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor_label(c.name, c.index, 1920, 1080), c.want) << c.name;
    }
}

KeyStroke key(uint32_t keysym, std::string text = {}, bool primary = false, bool shift = false,
              bool option = false) {
    KeyStroke k;
    k.key = keysym;
    k.base_char = keysym < 0x80 ? keysym : 0;
    k.primary = primary;
    k.shift = shift;
    k.option = option;
    k.text = std::move(text);
    return k;
}

TEST(KeyOutcome, ShortcutsNamedKeysAndText) {
    using Kind = KeyOutcome::Kind;
    const bool P = true, S = true, O = true, _ = false;
    struct Case {
        const char* what;
        KeyStroke press;
        KeyOutcome want;
    } cases[] = {
        {"Control+C", key(XK_c, "c", P), {Kind::send, "shortcut primary 67"}},
        {"Control+Shift+Z", key(XK_z, "Z", P, S), {Kind::send, "shortcut primary 89"}},
        {"Control+Z", key(XK_z, "z", P), {Kind::send, "shortcut primary 90"}},
        {"Control+Shift+C", key(XK_c, "C", P, S), {}},
        {"Control+Alt+C", key(XK_c, "c", P, _, O), {}},
        {"Control+Q", key(XK_q, "q", P), {}},
        {"Control+D", key(XK_d, "d", P), {}},
        {"Shift+Tab", key(XK_Tab, "", _, S), {Kind::send, "shortcut shift 9"}},
        {"Shift+Tab as ISO_Left_Tab",
         key(XK_ISO_Left_Tab, "", _, S),
         {Kind::send, "shortcut shift 9"}},
        {"Tab", key(XK_Tab, "\t"), {Kind::send, "key Tab"}},
        {"Shift+A", key(XK_a, "A", _, S), {Kind::type, "text A"}},
        {"Shift+Left", key(XK_Left, "", _, S), {Kind::send, "shortcut shift 37"}},
        {"Alt+Left", key(XK_Left, "", _, _, O), {Kind::send, "shortcut primary 37"}},
        {"Alt+Shift+Right", key(XK_Right, "", _, S, O), {Kind::send, "shortcut both 39"}},
        {"Control+Shift+Up", key(XK_Up, "", P, S), {Kind::send, "shortcut both 38"}},
        {"Control+Down", key(XK_Down, "", P), {Kind::send, "shortcut primary 40"}},
        {"Control+Alt+Down", key(XK_Down, "", P, _, O), {Kind::send, "shortcut primary 40"}},
        {"Left", key(XK_Left), {Kind::send, "key ArrowLeft"}},
        {"Right", key(XK_Right), {Kind::send, "key ArrowRight"}},
        {"Up", key(XK_Up), {Kind::send, "key ArrowUp"}},
        {"Down", key(XK_Down), {Kind::send, "key ArrowDown"}},
        {"Return", key(XK_Return, "\r"), {Kind::send, "key Enter"}},
        {"keypad Enter", key(XK_KP_Enter, "\r"), {Kind::send, "key Enter"}},
        {"Delete", key(XK_Delete, "\x7f"), {Kind::send, "key Delete"}},
        {"BackSpace", key(XK_BackSpace, "\b"), {Kind::send, "key Backspace"}},
        {"Escape", key(XK_Escape, "\x1b"), {Kind::send, "key Escape"}},
        {"a", key(XK_a, "a"), {Kind::type, "text a"}},
        {"space", key(XK_space, " "), {Kind::type, "text  "}},
        {"e acute", key(XK_eacute, "\xc3\xa9"), {Kind::type, "text \xc3\xa9"}},
        {"Control+Return", key(XK_Return, "\r", P), {}},
        {"Control+Escape", key(XK_Escape, "\x1b", P), {}},
        {"F1", key(XK_F1), {Kind::type, ""}},
        {"F12", key(XK_F12), {Kind::quit, {}}},
        {"Control+F12", key(XK_F12, "", P), {Kind::quit, {}}},
        {"a C1 control character", key(0x1000085, "\xc2\x85"), {Kind::type, ""}},
        // A dead key types nothing by itself: the input method composes it with the next key.
        {"dead acute", key(XK_dead_acute), {Kind::type, ""}},
        {"Alt+A", key(XK_a, "a", _, _, O), {Kind::type, "text a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_outcome(c.press, true), c.want) << c.what;
    }
}

TEST(TextLine, CharactersWithoutControlCharacters) {
    EXPECT_EQ(text_line("\xc3\xa1"), "text \xc3\xa1");
    EXPECT_EQ(text_line("a b"), "text a b");
    EXPECT_EQ(text_line(""), std::nullopt);
    EXPECT_EQ(text_line("a\tb"), std::nullopt);
    EXPECT_EQ(text_line("\x7f"), std::nullopt);
}

TEST(KeyOutcome, ViewOnlySendsNothingButF12StillEnds) {
    using Kind = KeyOutcome::Kind;
    const KeyStroke presses[] = {key(XK_c, "c", true),          key(XK_Tab, "", false, true),
                                 key(XK_Left, "", false, true), key(XK_Left),
                                 key(XK_Return, "\r"),          key(XK_a, "a")};
    for (const auto& p : presses) EXPECT_EQ(key_outcome(p, false), KeyOutcome{});
    EXPECT_EQ(key_outcome(key(XK_F12), false), (KeyOutcome{Kind::quit, {}}));
}

}  // namespace
}  // namespace qv::screen_helper
