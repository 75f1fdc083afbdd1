// Test harness inside the Wayland desktop that session.sh starts (sway headless with HEADLESS-1
// 1280×720 at 0,0 and HEADLESS-2 1024×768 at 1280,0, PipeWire and the desktop portal): sway's
// own commands, the outputs as the product lists them, and the event recorder fixture, a GTK
// window on the Wayland backend placed full screen on one output. Every process started here is
// stopped by its own PID.
#pragma once

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"
#include "common/clock.h"
#include "common/lines.h"
#include "common/monitors_wayland.h"
#include "core/src/input/input.h"
#include "tests/fixtures/run.h"

namespace qv::test {

// True when the test runs inside session.sh's desktop.
inline bool in_wayland_desktop() {
    const char* wd = std::getenv("WAYLAND_DISPLAY");
    const char* sway = std::getenv("SWAYSOCK");
    return wd && *wd && sway && *sway;
}

// Runs a program and waits for it; true on exit status 0. Its output goes to `out` if given.
inline bool run_program(const std::vector<std::string>& argv, std::string* out = nullptr,
                        const Env& env = {}) {
    Ran r = run_collect(argv, env);
    if (out) *out += r.out;
    return r.ok();
}

// A sway command ("[title=…] fullscreen enable", "output HEADLESS-2 disable", …).
inline bool swaymsg(const std::string& command) {
    std::string out;
    const bool ok = run_program({"/usr/bin/swaymsg", command}, &out) &&
                    out.find("\"success\": false") == std::string::npos;
    if (!ok) std::fprintf(stderr, "swaymsg %s: %s\n", command.c_str(), out.c_str());
    return ok;
}

// The outputs as the product lists them, from a connection of the test's own.
inline std::vector<wayland::Monitor> wayland_monitors() {
    wl_display* d = wl_display_connect(nullptr);
    if (!d) return {};
    std::vector<wayland::Monitor> out;
    if (auto globals = wayland::read_globals(d)) {
        if (auto list = wayland::list_monitors(d, *globals)) out = *list;
        wl_registry_destroy(globals->registry);
    }
    wl_display_disconnect(d);
    return out;
}

// The compositor runs without input devices: the backend's virtual pointer and keyboard are
// the seat's first, and clients make their pointer and keyboard objects only once they are told
// the seat has them; events sent before that reach no one. Called before the windows a test
// drives start, so that they are ready for events (desktops people use have their devices).
inline bool devices_first() {
    const auto monitors = wayland_monitors();
    auto move = input::parse("move 0 0");
    return !monitors.empty() && move && input::platform::targeted(*move, monitors.front().id);
}

// A recorder window (tests/wayland/recorder.cpp) titled `title` on `output`, full screen unless
// asked otherwise.
class WaylandRecorder {
  public:
    bool start(const std::string& title, const std::string& output, bool fullscreen = true) {
        ChildOptions opts;
        opts.env = {{"GDK_BACKEND", "wayland"}, {"NO_AT_BRIDGE", "1"}, {"LANG", "C.UTF-8"}};
        opts.err = Stream::null;
        auto child = spawn({QV_BUILD_DIR "/tests/wayland/wayland_recorder", title}, opts);
        if (!child) return false;
        pid_ = child->pid;
        in_ = std::move(child->in);
        out_ = std::move(child->out);
        reader_ = std::make_unique<LineReader>(out_.get());
        std::optional<std::string> line;
        for (auto deadline = now() + seconds(20); !line || *line != "ready";) {
            line = next(deadline - now());
            if (!line) return false;
            if (line->rfind("drawn ", 0) == 0) drawn_ = *line;
        }
        // The compositor shows the window a moment after GTK has mapped it.
        const std::string match = "[title=\"^" + title + "$\"] ";
        std::string out;
        for (auto deadline = now() + seconds(10);
             now() < deadline && !(run_program({"/usr/bin/swaymsg", match + "nop"}, &out) &&
                                   out.find("\"success\": true") != std::string::npos);) {
            out.clear();
            std::this_thread::sleep_for(milliseconds(20));
        }
        if (!swaymsg(match + "move container to output " + output) ||
            (fullscreen && !swaymsg(match + "fullscreen enable")) || !swaymsg(match + "focus")) {
            return false;
        }
        // Full screen once the window has drawn itself at the output's size: before that the
        // compositor still shows the smaller picture, and the pointer can miss it.
        if (fullscreen) {
            int width = 0, height = 0;
            for (const auto& m : wayland_monitors()) {
                if (m.name == output) {
                    width = m.width;
                    height = m.height;
                }
            }
            const std::string drawn =
                "drawn " + std::to_string(width) + " " + std::to_string(height);
            for (auto deadline = now() + seconds(10); drawn_ != drawn;) {
                auto line = next(deadline - now());
                if (!line) return false;
                if (line->rfind("drawn ", 0) == 0) drawn_ = *line;
            }
        }
        return settle();
    }

    ~WaylandRecorder() {
        if (pid_ > 0) kill_and_reap(pid_);
    }

    std::optional<std::string> next(Duration wait = seconds(5)) {
        auto line = reader_->read_line(256, now() + wait);
        if (!line) return std::nullopt;
        return *line;
    }

    // Drops whatever arrived until the window has been quiet for a moment.
    bool settle() {
        while (reader_->read_line(256, now() + milliseconds(300))) {
        }
        return true;
    }

  private:
    pid_t pid_ = -1;
    Fd in_, out_;
    std::string drawn_;  // the recorder's last "drawn W H"
    std::unique_ptr<LineReader> reader_;
};

}  // namespace qv::test
