// The customer's side on a real desktop with the desktop portal's remote desktop (GNOME, KDE:
// tests/wayland/session.sh with QV_WAYLAND_DESKTOP set): the screen helper, the event recorder as
// the customer's window, full screen, showing the known picture, and a person at the desktop's
// keyboard and mouse (a script of the desktop's, answering "ready", then "done" for each command).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "QVScreen/src/jpeg.h"
#include "common/child.h"
#include "common/clock.h"
#include "common/lines.h"
#include "tests/fixtures/line_process.h"
#include "tests/qvscreen/known_picture.h"

namespace qv::test {

using namespace std::chrono_literals;

inline const std::string kHelper =
    std::string(QV_BUILD_DIR) + "/Quorvane.app/Contents/MacOS/QVScreen";
inline const std::string kRecorder = std::string(QV_BUILD_DIR) + "/tests/wayland/wayland_recorder";
inline const std::string kNotifications =
    std::string(QV_SOURCE_DIR) + "/tests/wayland/notification_double.py";

inline std::unique_ptr<LineProcess> start(std::vector<std::string> argv) {
    ChildOptions o;
    o.err = Stream::null;
    o.env = {{"NO_AT_BRIDGE", "1"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    auto c = spawn(argv, o);
    if (!c) return nullptr;
    auto p = std::make_unique<LineProcess>();
    p->child = std::move(*c);
    p->out = std::make_unique<LineReader>(p->child.out.get());
    return p;
}

inline bool send(LineProcess& p, const std::string& text) {
    return ::write(p.child.in.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

inline Rgb pixel(const screen_helper::Picture& p, int x, int y) {
    const unsigned char* px = p.pixels.data() + static_cast<size_t>(y) * p.stride + x * 4;
    return {px[2], px[1], px[0]};
}

// The recorder and the person started, each ready; `person` is the person's script.
class PortalDesktop : public ::testing::Test {
  protected:
    void start_desktop(const std::string& desktop, const std::string& person) {
        const char* current = std::getenv("XDG_CURRENT_DESKTOP");
        ASSERT_TRUE(current && current == desktop)
            << "run through tests/wayland/session.sh with QV_WAYLAND_DESKTOP set";
        recorder_ = start({kRecorder, "qv-customer", "--fullscreen", "--quadrants", "--text"});
        ASSERT_TRUE(recorder_);
        ASSERT_TRUE(until(*recorder_, "drawn 1280 720"));
        person_ = start({"/usr/bin/python3", person});
        ASSERT_TRUE(person_);
        auto ready = person_->line(15s);
        ASSERT_TRUE(ready && *ready == "ready") << (ready ? *ready : ready.error().message());
    }

    // Reads the recorder until this line; the lines before it are kept in seen_.
    bool until(LineProcess& p, const std::string& line, Duration within = 10s) {
        for (auto deadline = now() + within; now() < deadline;) {
            auto l = p.line(deadline - now());
            if (!l) return false;
            if (*l == line) return true;
            seen_.push_back(*l);
        }
        return false;
    }

    bool person(const std::string& command) {
        if (!send(*person_, command + "\n")) return false;
        auto answer = person_->line(30s);
        EXPECT_TRUE(answer && *answer == "done")
            << command << ": " << (answer ? *answer : answer.error().message());
        return answer && *answer == "done";
    }

    // The next JPEG frame of the helper.
    std::optional<screen_helper::Picture> frame(LineProcess& host) {
        auto l = host.line(10s);
        if (!l || l->rfind("J ", 0) != 0) return std::nullopt;
        std::vector<unsigned char> jpeg(std::stoul(l->substr(2)));
        if (!host.out->read_exact(std::as_writable_bytes(std::span(jpeg)), now() + 10s)) {
            return std::nullopt;
        }
        auto pic = decoder_.decode(jpeg);
        if (!pic) return std::nullopt;
        return std::move(*pic);
    }

    // One action through the portal, answered "INPUT 1"; frames that come meanwhile are read.
    void act(LineProcess& host, const std::vector<std::string>& lines) {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        all += "I .\n";
        ASSERT_TRUE(send(host, all));
        for (auto deadline = now() + 15s; now() < deadline;) {
            auto l = host.line(deadline - now());
            ASSERT_TRUE(l) << l.error().message();
            if (l->rfind("J ", 0) == 0) {
                std::vector<unsigned char> skip(std::stoul(l->substr(2)));
                ASSERT_TRUE(
                    host.out->read_exact(std::as_writable_bytes(std::span(skip)), now() + 5s));
                continue;
            }
            ASSERT_EQ(*l, "INPUT 1");
            return;
        }
        FAIL() << "no answer";
    }

    // The known picture in three frames of the helper's, 1280×720.
    void shows_the_known_picture(LineProcess& host) {
        for (int i = 0; i < 3; ++i) {
            auto pic = frame(host);
            ASSERT_TRUE(pic) << "frame " << i;
            ASSERT_EQ(pic->width, 1280);
            ASSERT_EQ(pic->height, 720);
            for (int q = 0; q < 4; ++q) {
                const int x = 320 + (q % 2) * 640, y = 180 + (q / 2) * 360;
                EXPECT_TRUE(near(pixel(*pic, x, y), kQuadrants[q], 40))
                    << "quadrant " << q << ": " << to_string(pixel(*pic, x, y));
            }
        }
    }

    // The technician's input through the portal reaches the customer's window at the right
    // places: a click, a text of characters on the keyboard (h, €) and without (è, ß, emoji)
    // whole and in order, a drag, with `wheel` a notch of the wheel, and a key with Control and
    // Shift.
    void carries_out_input(LineProcess& host, bool wheel) {
        seen_.clear();
        // A click at 25 % × 50 % of the monitor: pixel 320, 360 of 1280 × 720 (0 and 65535 are
        // the first and the last pixel, positions round to the nearest).
        act(host, {"I M 16384 32768", "I B 272 1", "I B 272 0"});
        ASSERT_TRUE(until(*recorder_, "release 1 320 360")) << testing::PrintToString(seen_);
        EXPECT_NE(std::find(seen_.begin(), seen_.end(), "press 1 320 360"), seen_.end());
        const std::u32string text = U"hè€ß😀 Perché già così? È più 👍 Quorvane: €5 àèìòù fine.";
        std::vector<std::string> lines, want;
        char hex[24];
        for (char32_t c : text) {
            lines.push_back("I T " + std::to_string(static_cast<uint32_t>(c)));
            std::snprintf(hex, sizeof hex, "commit %x", static_cast<unsigned>(c));
            want.emplace_back(hex);
        }
        seen_.clear();
        act(host, lines);
        ASSERT_TRUE(until(*recorder_, want.back())) << testing::PrintToString(seen_);
        want.pop_back();
        std::vector<std::string> commits;
        for (const auto& l : seen_) {
            if (l.rfind("commit ", 0) == 0) commits.push_back(l);
        }
        EXPECT_EQ(commits, want);
        // A drag from 10 % × 10 % to 90 % × 80 %.
        seen_.clear();
        act(host,
            {"I M 6554 6554", "I B 272 1", "I M 32768 29491", "I M 58982 52429", "I B 272 0"});
        ASSERT_TRUE(until(*recorder_, "release 1 1151 575")) << testing::PrintToString(seen_);
        const std::vector<std::string> path = {"press 1 128 72", "motion 640 324",
                                               "motion 1151 575"};
        size_t next = 0;
        for (const auto& l : seen_) {
            if (next < path.size() && l == path[next]) ++next;
        }
        EXPECT_EQ(next, path.size())
            << "press, motions in order: " << testing::PrintToString(seen_);
        if (wheel) {
            act(host, {"I W 1"});
            ASSERT_TRUE(until(*recorder_, "scroll down 1151 575"));
        }
        act(host, {"I K 29 1", "I K 42 1", "I K 44 1", "I K 44 0", "I K 42 0", "I K 29 0"});
        ASSERT_TRUE(until(*recorder_, "key 5a 5a 5"));
    }

    std::unique_ptr<LineProcess> recorder_, person_;
    std::vector<std::string> seen_;
    screen_helper::Decoder decoder_;
};

}  // namespace qv::test
