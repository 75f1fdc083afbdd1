// The consent dialog's display in tests: a private Xvfb (the shared fixture) with the dialog found
// and driven through xdotool. Used by the consent and the host agent tests, from the test thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/xvfb.h"

namespace qv::test {

class DialogDisplay : public Xvfb {
  public:
    bool start() { return Xvfb::start(1280, 800); }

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
};

}  // namespace qv::test
