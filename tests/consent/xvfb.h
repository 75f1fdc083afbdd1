// A private Xvfb for the consent dialog tests (free display number through -displayfd,
// -noreset), and xdotool runs against it. Every process is stopped by its own PID.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/lines.h"

namespace qv::test {

class Xvfb {
  public:
    bool start() {
        ChildOptions opts;
        opts.in = Stream::null;
        opts.err = Stream::null;
        auto child = spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                            "-nolisten", "tcp", "-noreset"},
                           opts);
        if (!child) return false;
        pid_ = child->pid;
        out_ = std::move(child->out);
        LineReader reader(out_.get());
        auto line = reader.read_line(32, now() + seconds(20));
        if (!line || line->empty()) return false;
        name_ = ":" + *line;
        return true;
    }
    ~Xvfb() {
        if (pid_ > 0) kill_and_reap(pid_);
    }
    const std::string& name() const { return name_; }

    // Runs a tool on this display within `limit`; its output, or nothing unless it exits 0.
    std::optional<std::string> tool(const std::vector<std::string>& argv,
                                    Duration limit = seconds(15)) const {
        ChildOptions opts;
        opts.in = Stream::null;
        opts.err = Stream::null;
        opts.env = {{"DISPLAY", name_}};
        auto child = spawn(argv, opts);
        if (!child) return std::nullopt;
        Instant deadline = now() + limit;
        std::string out;
        for (;;) {
            if (!wait_readable(child->out.get(), deadline)) break;
            char buf[512];
            ssize_t n = ::read(child->out.get(), buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        auto status = wait_until(child->pid, deadline);
        if (!status) {
            kill_and_reap(child->pid);
            return std::nullopt;
        }
        if (*status != 0) return std::nullopt;
        return out;
    }

    // The visible dialog's window id (waits for it to be mapped).
    std::optional<std::string> find_dialog() const {
        auto out = tool({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name",
                         "Richiesta del computer abbinato"});
        if (!out || out->empty()) return std::nullopt;
        return out->substr(0, out->find('\n'));
    }

    // Focuses the dialog and types the keys, one xdotool call each.
    bool keys(const std::string& window, const std::vector<std::string>& keys) const {
        if (!tool({"/usr/bin/xdotool", "windowfocus", "--sync", window})) return false;
        for (const auto& k : keys) {
            if (!tool({"/usr/bin/xdotool", "key", "--delay", "50", k})) return false;
        }
        return true;
    }

  private:
    pid_t pid_ = -1;
    Fd out_;
    std::string name_;
};

}  // namespace qv::test
