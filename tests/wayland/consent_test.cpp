// QVConsent on a real Wayland desktop (sway headless), on GTK's Wayland backend: the dialog
// shows with its title, Return gives the default "Rifiuta" ("no"), Tab and Space the second
// button ("yes"), keys sent through the product's own Wayland input backend.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"
#include "common/clock.h"
#include "common/lines.h"
#include "core/src/input/input.h"
#include "tests/wayland/desktop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(WaylandConsent, DialogAnswersOnTheWaylandBackend) {
    ASSERT_TRUE(test::in_wayland_desktop()) << "run through tests/wayland/session.sh";
    const uint32_t left = wayland::monitor_id("HEADLESS-1");
    ASSERT_TRUE(test::devices_first());
    struct Case {
        std::vector<std::string> keys;
        std::string answer;
    } cases[] = {
        {{"key Enter"}, "no"},
        {{"key Tab", "text  "}, "yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ChildOptions o;
        o.in = Stream::null;
        o.err = Stream::null;
        // GTK picks Wayland by itself; no X server is there to fall back on.
        o.env = {{"NO_AT_BRIDGE", "1"}, {"LANG", "C.UTF-8"}, {"DISPLAY", ""}};
        auto child =
            spawn({QV_HELPERS_PATH "/QVConsent", "Condividere il riepilogo?", "Condividi"}, o);
        ASSERT_TRUE(child);
        LineReader out(child->out.get());
        bool shown = false;
        for (auto deadline = now() + 10s; !shown && now() < deadline;) {
            std::string r;
            shown = test::run_program({"/usr/bin/swaymsg",
                                       "[title=\"^Quorvane · Richiesta del tecnico$\"] focus"},
                                      &r) &&
                    r.find("\"success\": true") != std::string::npos;
            if (!shown) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(shown) << "no dialog";
        std::this_thread::sleep_for(200ms);  // focused and drawn
        for (const auto& k : c.keys) {
            ASSERT_TRUE(input::platform::targeted(*input::peer_action(k), left)) << k;
        }
        auto line = out.read_line(64, now() + 10s);
        EXPECT_TRUE(line && *line == c.answer) << (line ? *line : line.error().message());
        auto status = wait_until(child->pid, now() + 10s);
        if (!status) kill_and_reap(child->pid);
        EXPECT_TRUE(status && *status == 0);
    }
}

}  // namespace
}  // namespace qv
