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
};

TEST_F(Kde, CarriesOutInputThroughThePortal) {
    auto host = shared_host();
    ASSERT_TRUE(host);
    // Without the wheel: KDE's portal turns a notch of NotifyPointerAxisDiscrete into a smooth
    // scroll of a tenth of one.
    carries_out_input(*host, false);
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

// Real frames of KDE's monitor: the customer's window and its known picture. KWin's virtual
// backend sends none: KWin records a monitor's picture when the output reports a frame it has
// presented, which outputs on a GPU do and virtual outputs never do (with or without OpenGL, also
// llvmpipe's), and KDE's portal asks for the pointer as metadata whatever mode the helper chose, so
// moving the pointer brings only buffers of the pointer, empty and marked corrupted. The helper
// then never has a first frame: skipped, with what the stream carried.
TEST_F(Kde, SharesTheMonitor) {
    auto host = shared_host();
    ASSERT_TRUE(host);
    auto ready = host->line(10s);
    if (!ready) {
        ASSERT_TRUE(send(*person_, "stream\n"));
        auto stream = person_->line(20s);
        ASSERT_TRUE(stream) << stream.error().message();
        if (stream->rfind("empty", 0) == 0) {
            GTEST_SKIP() << "KWin's screen cast sends no picture on its virtual backend: it "
                            "records the monitor only when an output reports a presented frame, "
                            "which virtual outputs never do, and KDE's portal asks for the pointer "
                            "as metadata, so only the pointer's buffers come ("
                         << *stream << ")";
        }
        FAIL() << "no frame, yet the stream has pictures: " << *stream;
    }
    ASSERT_EQ(ready->rfind("READY ", 0), 0u) << *ready;
    shows_the_known_picture(*host);
}

}  // namespace
}  // namespace qv
