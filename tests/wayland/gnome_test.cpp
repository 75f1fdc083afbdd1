// The customer's side on a real GNOME desktop (session.sh with QV_WAYLAND_DESKTOP=gnome: mutter
// headless with one 1280×720 monitor, PipeWire, GNOME's portal): the screen helper shares the
// monitor and carries out the technician's input through the portal's remote desktop, in one
// session with one GNOME dialog. A person (gnome_person.py, Mutter's own remote desktop) answers
// the dialogs by clicking where they show their buttons, and takes pictures of the monitor; the
// customer's window is the event recorder, full screen, showing the known picture.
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
using test::kNotifications;
using test::send;
using test::start;

const std::string kPerson = std::string(QV_SOURCE_DIR) + "/tests/wayland/gnome_person.py";

// Where the dialogs show their buttons on the 1280×720 monitor: our consent alert, centred, and
// GNOME's "Remote desktop" dialog, centred with its monitor already chosen.
constexpr int kAllowControlX = 797, kAllowControlY = 453;
constexpr int kInteractionX = 829, kInteractionY = 432;  // "Allow remote interaction"
constexpr int kShareX = 852, kShareY = 232;
constexpr int kCancelX = 430, kCancelY = 232;
// With GNOME Shell: its top bar moves the dialogs down; its sharing indicator.
constexpr int kTopBar = 16;
constexpr int kIndicatorX = 1192, kIndicatorY = 15;

class Gnome : public test::PortalDesktop {
  protected:
    void SetUp() override { start_desktop("GNOME", kPerson); }

    // A picture of the monitor into the test's log folder, for people to look at.
    bool shoot(const std::string& name) {
        const char* log = std::getenv("QV_WAYLAND_LOG");
        return log && person("shot " + std::string(log) + "/" + name + ".png");
    }

    // The helper with control asked, past our consent alert, with GNOME's dialog shown.
    std::unique_ptr<test::LineProcess> consented_host() {
        auto host = start({kHelper, "host", "manual"});
        EXPECT_TRUE(host);
        if (!host) return nullptr;
        std::this_thread::sleep_for(1500ms);
        if (!person("click " + std::to_string(kAllowControlX) + " " +
                    std::to_string(kAllowControlY))) {
            return nullptr;
        }
        std::this_thread::sleep_for(2000ms);
        return host;
    }

    // The same past GNOME's dialog as well, shared with interaction; "PORTAL" and "READY" read.
    std::unique_ptr<test::LineProcess> shared_host() {
        auto host = consented_host();
        if (!host) return nullptr;
        if (!shoot("dialog") || !person("click " + std::to_string(kInteractionX) + " " +
                                        std::to_string(kInteractionY))) {
            return nullptr;
        }
        std::this_thread::sleep_for(500ms);
        if (!person("click " + std::to_string(kShareX) + " " + std::to_string(kShareY))) {
            return nullptr;
        }
        auto portal = host->line(15s);
        EXPECT_TRUE(portal && *portal == "PORTAL") << (portal ? *portal : portal.error().message());
        auto ready = host->line(10s);
        EXPECT_TRUE(ready && ready->rfind("READY ", 0) == 0)
            << (ready ? *ready : ready.error().message());
        if (!portal || !ready) return nullptr;
        return host;
    }
};

TEST_F(Gnome, SharesTheMonitorAndCarriesOutInputThroughThePortal) {
    auto host = shared_host();
    ASSERT_TRUE(host);
    // Real frames of GNOME's monitor: the customer's window and its known picture.
    shows_the_known_picture(*host);
    carries_out_input(*host, true);
    ASSERT_TRUE(shoot("shared"));
}

// The status, which a full-screen window covers on GNOME, is also a notification that stays, with
// its stop: closed, it comes back; its "Ferma" action ends the share.
TEST_F(Gnome, StatusNotificationStaysAndItsStopEndsTheShare) {
    auto server = start({"/usr/bin/python3", kNotifications});
    ASSERT_TRUE(server);
    auto ready = server->line(10s);
    ASSERT_TRUE(ready && *ready == "ready");
    auto host = shared_host();
    ASSERT_TRUE(host);
    auto shown = server->line(10s);
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_EQ(*shown,
              "notify 1 0 Quorvane · Desktop condiviso|Controllo attivo|stop,Ferma|"
              "resident=True|urgency=2|expire=0");
    ASSERT_TRUE(shoot("covered"));
    ASSERT_TRUE(send(*server, "close 1\n"));
    ASSERT_TRUE(until(*server, "done"));
    auto again = server->line(10s);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->substr(0, 11), "notify 2 0 ");
    // Another notification's action, or another action, stops nothing.
    ASSERT_TRUE(send(*server, "invoke 1 stop\n"));
    ASSERT_TRUE(until(*server, "done"));
    ASSERT_TRUE(send(*server, "invoke 2 other\n"));
    ASSERT_TRUE(until(*server, "done"));
    EXPECT_FALSE(host->ended(1s).has_value());
    ASSERT_TRUE(send(*server, "invoke 2 stop\n"));
    EXPECT_EQ(host->ended(10s), 0);
}

// GNOME's dialog cancelled: the helper ends without a word, as when our own alert is refused.
TEST_F(Gnome, CancelledDialogEndsTheHelperSilently) {
    auto host = consented_host();
    ASSERT_TRUE(host);
    ASSERT_TRUE(person("click " + std::to_string(kCancelX) + " " + std::to_string(kCancelY)));
    EXPECT_TRUE(host->silent_to_the_end(10s));
    EXPECT_EQ(host->ended(), 0);
}

// Shared without "Allow remote interaction": the portal granted no keyboard and pointer, which a
// controlled desktop needs — the system refused control, and the helper says so.
TEST_F(Gnome, ShareWithoutInteractionIsARefusalOfControl) {
    auto host = consented_host();
    ASSERT_TRUE(host);
    ASSERT_TRUE(person("click " + std::to_string(kShareX) + " " + std::to_string(kShareY)));
    auto l = host->line(10s);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_EQ(*l, "REFUSED");
    EXPECT_EQ(host->ended(), 0);
}

// With GNOME Shell (QV_WAYLAND_DESKTOP=gnome-shell): its own sharing indicator in the top bar
// (shown for every remote desktop and screen cast, the person's own as well) ends the share when
// the customer clicks it, through the portal's session that GNOME closes.
class GnomeShell : public test::PortalDesktop {
  protected:
    void SetUp() override {
        start_desktop("GNOME", kPerson);
        // The shell starts in its overview: Escape leaves it for the customer's window.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(person("keys ff1b"));
    }
};

TEST_F(GnomeShell, ItsSharingIndicatorEndsTheShare) {
    const char* log = std::getenv("QV_WAYLAND_LOG");
    ASSERT_TRUE(log);
    const std::string shots = log;
    auto host = start({kHelper, "host", "manual"});
    ASSERT_TRUE(host);
    std::this_thread::sleep_for(1500ms);
    // Our consent alert from the keyboard (Tab to "Consenti controllo", space), then GNOME's
    // dialog, placed below the shell's top bar: "Allow remote interaction", "Share".
    ASSERT_TRUE(person("keys ff09 20"));
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(person("shot " + shots + "/shell-dialog.png"));
    ASSERT_TRUE(person("click " + std::to_string(kInteractionX) + " " +
                       std::to_string(kInteractionY + kTopBar)));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(
        person("click " + std::to_string(kShareX) + " " + std::to_string(kShareY + kTopBar)));
    auto portal = host->line(15s);
    ASSERT_TRUE(portal && *portal == "PORTAL") << (portal ? *portal : portal.error().message());
    auto ready = host->line(10s);
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0)
        << (ready ? *ready : ready.error().message());
    // The top bar hides behind the full-screen window: the Super key shows the overview with it,
    // and the indicator sits at its right, left of the system menu.
    ASSERT_TRUE(person("keys ffeb"));
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(person("shot " + shots + "/shell-indicator.png"));
    ASSERT_TRUE(send(*person_, "click " + std::to_string(kIndicatorX) + " " +
                                   std::to_string(kIndicatorY) + "\n"));
    for (auto deadline = now() + 10s; now() < deadline;) {
        auto l = host->line(deadline - now());
        if (!l) break;
        ASSERT_EQ(l->rfind("J ", 0), 0u) << *l;
        std::vector<unsigned char> skip(std::stoul(l->substr(2)));
        ASSERT_TRUE(host->out->read_exact(std::as_writable_bytes(std::span(skip)), now() + 5s));
    }
    EXPECT_EQ(host->ended(10s), 0);
}

}  // namespace
}  // namespace qv
