// The customer's side on a real desktop with the desktop portal's remote desktop (GNOME, KDE:
// tests/wayland/session.sh with QV_WAYLAND_DESKTOP set): the screen helper, the event recorder as
// the customer's window, full screen, showing the known picture, and a person at the desktop's
// keyboard and mouse (a script of the desktop's, answering "ready", then "done" for each command).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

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

    std::unique_ptr<LineProcess> recorder_, person_;
    std::vector<std::string> seen_;
    screen_helper::Decoder decoder_;
};

inline Rgb pixel(const screen_helper::Picture& p, int x, int y) {
    const unsigned char* px = p.pixels.data() + static_cast<size_t>(y) * p.stride + x * 4;
    return {px[2], px[1], px[0]};
}

}  // namespace qv::test
