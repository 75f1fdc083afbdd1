// Test harness: the shared private Xvfb with optional XRandR monitors and the monitor list as the
// product reads it, and the event recorder fixture. Every process is stopped by its own PID.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/clock.h"
#include "common/lines.h"
#include "common/monitors.h"
#include "tests/fixtures/xvfb.h"

namespace qv::test {

class XServer : public Xvfb {
  public:
    // Starts Xvfb with one screen of width × height; with `monitors`, replaces the automatic
    // monitor by these. `extra` are further server arguments (e.g. "-extension", "XTEST").
    bool start(int width, int height, const std::vector<MonitorLayout>& monitors = {},
               const std::vector<std::string>& extra = {}) {
        return Xvfb::start(width, height, extra) && set_monitors(monitors);
    }

    // Makes this server the display of the session the product's code in this process works in:
    // DISPLAY names it, and nothing says the session is a Wayland one.
    void make_session_display() const {
        setenv("DISPLAY", name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
    }

    // The monitors as the product lists them, from a connection of the test's own.
    std::vector<x11::Monitor> monitors() const {
        Display* d = XOpenDisplay(name().c_str());
        if (!d) return {};
        auto list = x11::list_monitors(d);
        XCloseDisplay(d);
        return list ? *list : std::vector<x11::Monitor>{};
    }
};

// A recorder fixture on a display: one line per received event, "ready…" first. The default is
// the Xlib recorder; input_gtk_recorder is a GTK window.
class Recorder {
  public:
    bool start(const std::string& display, const std::string& program = "input_recorder") {
        ChildOptions opts;
        opts.env = {{"DISPLAY", display}, {"NO_AT_BRIDGE", "1"}, {"LANG", "C.UTF-8"}};
        opts.err = Stream::null;
        auto child = spawn({QV_BUILD_DIR "/tests/input/" + program}, opts);
        if (!child) return false;
        pid_ = child->pid;
        in_ = std::move(child->in);
        out_ = std::move(child->out);
        reader_ = std::make_unique<LineReader>(out_.get());
        auto line = next(seconds(20));
        return line && line->rfind("ready", 0) == 0;
    }

    ~Recorder() {
        if (pid_ > 0) kill_and_reap(pid_);
    }

    // The fixture's process, for a test that stops it (SIGSTOP) to make a receiver that reads late.
    pid_t pid() const { return pid_; }

    std::optional<std::string> next(Duration wait = seconds(5)) {
        auto line = reader_->read_line(256, now() + wait);
        if (!line) return std::nullopt;
        return *line;
    }

    // Lines up to and including the first one starting with `last`; stops early on a time-out.
    std::vector<std::string> until(const std::string& last, Duration wait = seconds(5)) {
        std::vector<std::string> out;
        Instant deadline = now() + wait;
        while (now() < deadline) {
            auto line = reader_->read_line(256, deadline);
            if (!line) break;
            out.push_back(*line);
            if (line->rfind(last, 0) == 0) break;
        }
        return out;
    }

  private:
    pid_t pid_ = -1;
    Fd in_, out_;
    std::unique_ptr<LineReader> reader_;
};

}  // namespace qv::test
