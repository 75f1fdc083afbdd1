// Test harness: a private Xvfb (free display number through -displayfd, -noreset so monitors and
// the pointer survive between clients), optional XRandR monitors, and the event recorder fixture.
// Every process is stopped by its own PID.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/clock.h"
#include "common/lines.h"
#include "common/monitors.h"

namespace qv::test {

struct MonitorLayout {
    std::string name;
    int x, y, width, height;
};

class XServer {
  public:
    // Starts Xvfb with one screen of width × height; with `monitors`, replaces the automatic
    // monitor by these. `extra` are further server arguments (e.g. "-extension", "XTEST").
    bool start(int width, int height, const std::vector<MonitorLayout>& monitors = {},
               const std::vector<std::string>& extra = {}) {
        // setpriv makes the server die with this process, even when a failing test aborts it.
        std::vector<std::string> argv = {
            "/usr/bin/setpriv",
            "--pdeathsig",
            "KILL",
            "/usr/bin/Xvfb",
            "-displayfd",
            "1",
            "-screen",
            "0",
            std::to_string(width) + "x" + std::to_string(height) + "x24",
            "-nolisten",
            "tcp",
            "-noreset"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ChildOptions opts;
        opts.in = Stream::null;
        opts.err = Stream::null;
        auto child = spawn(argv, opts);
        if (!child) return false;
        pid_ = child->pid;
        out_ = std::move(child->out);
        LineReader reader(out_.get());
        auto line = reader.read_line(32, now() + seconds(20));
        if (!line || line->empty()) return false;
        name_ = ":" + *line;
        for (size_t i = 0; i < monitors.size(); ++i) {
            const auto& m = monitors[i];
            std::string geometry = std::to_string(m.width) + "/300x" + std::to_string(m.height) +
                                   "/200+" + std::to_string(m.x) + "+" + std::to_string(m.y);
            if (!run({"/usr/bin/xrandr", "--setmonitor", m.name, geometry,
                      i == 0 ? "screen" : "none"})) {
                return false;
            }
        }
        return true;
    }

    ~XServer() { stop(); }

    // Ends the server at once, as a crash would.
    void stop() {
        if (pid_ > 0) kill_and_reap(pid_);
        pid_ = -1;
    }

    const std::string& name() const { return name_; }

    // Runs a program against this display and waits for it; true on exit status 0.
    bool run(const std::vector<std::string>& argv) const {
        ChildOptions opts;
        opts.in = Stream::null;
        opts.out = Stream::null;
        opts.err = Stream::null;
        opts.env = {{"DISPLAY", name_}};
        auto child = spawn(argv, opts);
        if (!child) return false;
        auto status = wait_until(child->pid, now() + seconds(20));
        if (!status) kill_and_reap(child->pid);
        return status && *status == 0;
    }

    // The monitors as the product lists them, from a connection of the test's own.
    std::vector<x11::Monitor> monitors() const {
        Display* d = XOpenDisplay(name_.c_str());
        if (!d) return {};
        auto list = x11::list_monitors(d);
        XCloseDisplay(d);
        return list ? *list : std::vector<x11::Monitor>{};
    }

  private:
    pid_t pid_ = -1;
    Fd out_;
    std::string name_;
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
