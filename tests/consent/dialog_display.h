// The consent dialog's display in tests: a private Xvfb (the shared fixture) with the dialog found
// and driven through xdotool. Used by the consent and the host agent tests, from the test thread.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/xvfb.h"

namespace qv::test {

class DialogDisplay : public Xvfb {
  public:
    bool start(int width = 1280, int height = 800) { return Xvfb::start(width, height); }

    // Runs a tool on this display within `limit`; its output, or nothing unless it exits 0.
    std::optional<std::string> tool(const std::vector<std::string>& argv,
                                    Duration limit = seconds(15)) const {
        auto ran = run(argv, limit);
        if (!ran.ok()) return std::nullopt;
        return ran.out;
    }

    // The visible dialog's window id (waits for it to be mapped).
    std::optional<std::string> find_dialog() const {
        auto out = tool({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name",
                         "Richiesta del tecnico"});
        if (!out || out->empty()) return std::nullopt;
        return out->substr(0, out->find('\n'));
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Where a window is on the screen, from xdotool's shell-style output.
    std::optional<Geometry> geometry(const std::string& window) const {
        auto out = tool({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
        if (!out) return std::nullopt;
        Geometry g;
        auto field = [&](const std::string& name) {
            auto at = out->find("\n" + name + "=");
            return at == std::string::npos ? -1 : std::atoi(out->c_str() + at + name.size() + 2);
        };
        g.x = field("X");
        g.y = field("Y");
        g.width = field("WIDTH");
        g.height = field("HEIGHT");
        return g;
    }

    // Focuses the dialog and types the keys, one xdotool call each.
    bool keys(const std::string& window, const std::vector<std::string>& keys) const {
        if (!tool({"/usr/bin/xdotool", "windowfocus", "--sync", window})) return false;
        for (const auto& k : keys) {
            if (!tool({"/usr/bin/xdotool", "key", "--delay", "50", k})) return false;
        }
        return true;
    }
};

}  // namespace qv::test
