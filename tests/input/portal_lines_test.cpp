// The event lines an action becomes for a screen helper that carries input out through the desktop
// portal: the same pointer places, strokes and order as the other backends, one character a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/input/events_portal.h"
#include "core/src/input/input.h"

namespace qv::input::platform {
namespace {

using Lines = std::vector<std::string>;

TEST(PortalLines, EachActionAsEventLines) {
    struct Case {
        const char* line;
        Lines want;
    } cases[] = {
        {"move 0 65535", {"I M 0 65535", "I ."}},
        {"click 100 200", {"I M 100 200", "I B 272 1", "I B 272 0", "I ."}},
        {"right 1 2", {"I M 1 2", "I B 273 1", "I B 273 0", "I ."}},
        {"up 5 6", {"I M 5 6", "I W -1", "I ."}},
        {"down 5 6", {"I M 5 6", "I W 1", "I ."}},
        // Characters by code point: ASCII, Latin-1, the euro, beyond the basic plane.
        {"text aè€😀", {"I T 97", "I T 232", "I T 8364", "I T 128512", "I ."}},
        {"key Enter", {"I K 28 1", "I K 28 0", "I ."}},
        {"key Delete", {"I K 111 1", "I K 111 0", "I ."}},
        {"shortcut primary 67", {"I K 29 1", "I K 46 1", "I K 46 0", "I K 29 0", "I ."}},
        // Redo is Control+Shift+Z; Shift is released before Control.
        {"shortcut primary 89",
         {"I K 29 1", "I K 42 1", "I K 44 1", "I K 44 0", "I K 42 0", "I K 29 0", "I ."}},
        {"shortcut both 37",
         {"I K 29 1", "I K 42 1", "I K 105 1", "I K 105 0", "I K 42 0", "I K 29 0", "I ."}},
    };
    for (const auto& c : cases) {
        auto action = peer_action(c.line);
        ASSERT_TRUE(action) << c.line;
        auto lines = portal_lines(*action);
        ASSERT_TRUE(lines) << c.line;
        EXPECT_EQ(*lines, c.want) << c.line;
    }
}

TEST(PortalLines, DragPressesAtTheStartAndReleasesAtTheEnd) {
    auto lines = portal_lines(Drag{0, 0, 1400, 700});
    ASSERT_TRUE(lines);
    // 15 motions, the press after the first, the release after the last, then the end.
    ASSERT_EQ(lines->size(), 18u);
    EXPECT_EQ((*lines)[0], "I M 0 0");
    EXPECT_EQ((*lines)[1], "I B 272 1");
    EXPECT_EQ((*lines)[2], "I M 100 50");
    EXPECT_EQ((*lines)[15], "I M 1400 700");
    EXPECT_EQ((*lines)[16], "I B 272 0");
    EXPECT_EQ((*lines)[17], "I .");
}

TEST(PortalLines, AShortcutWithoutAKeyHasNoLines) {
    EXPECT_FALSE(portal_lines(Chord{true, false, 200}).has_value());
    EXPECT_FALSE(portal_lines(Key{200}).has_value());
}

// While a relay is set every action goes to it, and its answer is the outcome.
TEST(PortalLines, RelayCarriesTheLinesWhileSet) {
    Lines got;
    bool answer = true;
    set_portal_relay([&](const Lines& lines) {
        got = lines;
        return answer;
    });
    EXPECT_EQ(through_portal_relay(Pointer{Verb::move, 1, 2}), true);
    EXPECT_EQ(got, (Lines{"I M 1 2", "I ."}));
    answer = false;
    EXPECT_EQ(through_portal_relay(Pointer{Verb::move, 1, 2}), false);
    // An action without lines fails without reaching the relay.
    got.clear();
    EXPECT_EQ(through_portal_relay(Key{200}), false);
    EXPECT_TRUE(got.empty());
    set_portal_relay({});
    EXPECT_EQ(through_portal_relay(Pointer{Verb::move, 1, 2}), std::nullopt);
}

}  // namespace
}  // namespace qv::input::platform
