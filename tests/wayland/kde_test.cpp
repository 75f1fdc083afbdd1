// The customer's side on KDE Plasma (session.sh with QV_WAYLAND_DESKTOP=kde: kwin_wayland on its
// virtual backend with one 1280×720 output, PipeWire, KDE's portal): the screen helper asks KDE's
// portal for the monitor with the keyboard and the pointer in one session and carries out the
// technician's input through it. A person (kde_person.py) answers our consent alert with the
// keyboard and reads what the monitor's stream carries; the customer's window is the event
// recorder, full screen, showing the known picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/wayland/portal_desktop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::kHelper;
using test::kQuadrants;
using test::near;
using test::pixel;
using test::send;
using test::start;

const std::string kPerson = std::string(QV_SOURCE_DIR) + "/tests/wayland/kde_person.py";

class Kde : public test::PortalDesktop {
  protected:
    void SetUp() override { start_desktop("KDE", kPerson); }

    // The helper with control asked, past our consent alert (Tab from "Rifiuta" to "Consenti
    // controllo", then space), through KDE's portal: "PORTAL" read.
    std::unique_ptr<test::LineProcess> shared_host() {
        auto host = start({kHelper, "host", "manual"});
        EXPECT_TRUE(host);
        if (!host) return nullptr;
        std::this_thread::sleep_for(1500ms);
        if (!person("keys ff09 20")) return nullptr;
        auto portal = host->line(15s);
        EXPECT_TRUE(portal && *portal == "PORTAL") << (portal ? *portal : portal.error().message());
        if (!portal || *portal != "PORTAL") return nullptr;
        return host;
    }

    std::vector<std::string> commits() const {
        std::vector<std::string> out;
        for (const auto& l : seen_) {
            if (l.rfind("commit ", 0) == 0) out.push_back(l);
        }
        return out;
    }
};

TEST_F(Kde, CarriesOutInputThroughThePortal) {
    auto host = shared_host();
    ASSERT_TRUE(host);
    seen_.clear();
    // A click at 25 % × 50 % of the monitor: pixel 320, 360 of 1280 × 720.
    act(*host, {"I M 16384 32768", "I B 272 1", "I B 272 0"});
    ASSERT_TRUE(until(*recorder_, "release 1 320 360")) << testing::PrintToString(seen_);
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), "press 1 320 360"), seen_.end());
    // Characters on the keyboard (h, €) and without (è, ß, an emoji), then a longer mixed text.
    const std::u32string text = U"hè€ß😀 Perché già così? È più 👍 àèìòù fine.";
    std::vector<std::string> lines, want;
    char hex[16];
    for (char32_t c : text) {
        lines.push_back("I T " + std::to_string(static_cast<uint32_t>(c)));
        std::snprintf(hex, sizeof hex, "commit %x", static_cast<unsigned>(c));
        want.emplace_back(hex);
    }
    seen_.clear();
    act(*host, lines);
    ASSERT_TRUE(until(*recorder_, want.back())) << testing::PrintToString(seen_);
    want.pop_back();
    EXPECT_EQ(commits(), want);
    // A drag from 10 % × 10 % to 90 % × 80 %.
    seen_.clear();
    act(*host, {"I M 6554 6554", "I B 272 1", "I M 32768 29491", "I M 58982 52429", "I B 272 0"});
    ASSERT_TRUE(until(*recorder_, "release 1 1151 575")) << testing::PrintToString(seen_);
    const std::vector<std::string> path = {"press 1 128 72", "motion 640 324", "motion 1151 575"};
    size_t next = 0;
    for (const auto& l : seen_) {
        if (next < path.size() && l == path[next]) ++next;
    }
    EXPECT_EQ(next, path.size()) << "press, motions in order: " << testing::PrintToString(seen_);
    // A key with Control and Shift. (The wheel is left out: KDE's portal turns a notch of
    // NotifyPointerAxisDiscrete into a smooth scroll of a tenth of one.)
    act(*host, {"I K 29 1", "I K 42 1", "I K 44 1", "I K 44 0", "I K 42 0", "I K 29 0"});
    ASSERT_TRUE(until(*recorder_, "key 5a 5a 5"));
}

// The status window stays above the customer's full-screen window (KWin has the layer shell):
// its Stop button, 370 by 42 at 20 pixels from the left and 60 from the bottom, takes the click
// there and ends the share; the window beneath gets none of it.
TEST_F(Kde, StatusStaysAboveAFullScreenWindowAndItsStopEndsTheShare) {
    auto host = shared_host();
    ASSERT_TRUE(host);
    std::this_thread::sleep_for(1000ms);
    seen_.clear();
    ASSERT_TRUE(person("click " + std::to_string(20 + 185) + " " + std::to_string(720 - 60 - 21)));
    EXPECT_EQ(host->ended(10s), 0);
    EXPECT_FALSE(until(*recorder_, "press 1 205 639", 1s)) << testing::PrintToString(seen_);
}

// Real frames of KDE's monitor: the customer's window and its known picture. Where KWin sends its
// screen cast's buffers without a picture (its virtual backend on a machine without a GPU), the
// helper never has a first frame: skipped, with what the stream carried.
TEST_F(Kde, SharesTheMonitor) {
    auto host = shared_host();
    ASSERT_TRUE(host);
    auto ready = host->line(10s);
    if (!ready) {
        ASSERT_TRUE(send(*person_, "stream\n"));
        auto stream = person_->line(20s);
        ASSERT_TRUE(stream) << stream.error().message();
        if (stream->rfind("empty", 0) == 0) {
            GTEST_SKIP() << "KWin's screen cast sends no picture here: " << *stream;
        }
        FAIL() << "no frame, yet the stream has pictures: " << *stream;
    }
    ASSERT_EQ(ready->rfind("READY ", 0), 0u) << *ready;
    for (int i = 0; i < 3; ++i) {
        auto pic = frame(*host);
        ASSERT_TRUE(pic) << "frame " << i;
        ASSERT_EQ(pic->width, 1280);
        ASSERT_EQ(pic->height, 720);
        for (int q = 0; q < 4; ++q) {
            const int x = 320 + (q % 2) * 640, y = 180 + (q / 2) * 360;
            EXPECT_TRUE(near(pixel(*pic, x, y), kQuadrants[q], 40))
                << "quadrant " << q << ": " << test::to_string(pixel(*pic, x, y));
        }
    }
}

}  // namespace
}  // namespace qv
