// Host input carried out on a real X display: a private Xvfb, the Screen's display number from the
// monitor listing, the pointer read back from the server. Input runs on the session thread, exactly
// as the session loop calls receive, and without the Screen's lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"
#include "core/src/screen/screen.h"
#include "tests/fixtures/xvfb.h"
#include "tests/screen/fixture.h"
// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

#include "common/monitors.h"

namespace qv::screen::test {
namespace {

using namespace std::chrono_literals;

class HostInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_server_ = new qv::test::Xvfb();
        ASSERT_TRUE(x_server_->start(1280, 800));
        display_name_ = x_server_->name();
        ::setenv("DISPLAY", display_name_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete x_server_;
        x_server_ = nullptr;
    }

    void SetUp() override {
        x_ = XOpenDisplay(display_name_.c_str());
        ASSERT_NE(x_, nullptr);
        auto monitors = qv::x11::list_monitors(x_);
        ASSERT_TRUE(monitors.ok());
        ASSERT_EQ(monitors->size(), 1u);
        monitor_ = monitors->front();
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
    }

    std::pair<int, int> pointer() {
        Window root, child;
        int rx = -1, ry = -1, wx, wy;
        unsigned mask;
        XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    // An accepted control host on `display` that has sent and had acknowledged frames 1..n.
    std::shared_ptr<Screen> host(uint32_t display, uint64_t n) {
        auto s = Screen::create(9, Side::host, Access::control, clock.fn());
        s->select(display);
        s->accept();
        for (uint64_t i = 1; i <= n; ++i) {
            EXPECT_TRUE(s->capture(jpeg(8)).ok());
            EXPECT_TRUE(s->flush(link.near).ok());
            drain();
            EXPECT_TRUE(s->receive("A " + std::to_string(i), link.near).ok());
        }
        return s;
    }
    std::vector<std::string> drain() { return messages_within(link.far); }

    // Waits up to `limit` for the injecting thread to have counted `n` commands (or finished the
    // desktop session); true if it did.
    static bool counted(const std::shared_ptr<Screen>& s, uint64_t n, qv::Duration limit = 2s) {
        for (auto end = qv::now() + limit; qv::now() < end; std::this_thread::sleep_for(5ms)) {
            if (s->snapshot().inputs >= n || s->finished()) return s->snapshot().inputs == n;
        }
        return false;
    }

    static inline qv::test::Xvfb* x_server_ = nullptr;
    static inline std::string display_name_;
    Display* x_ = nullptr;
    qv::x11::Monitor monitor_;
    ChannelPair link = channel_pair();
    DrivenClock clock;
};

TEST_F(HostInput, CommandsOnTheReportedDisplayAreCountedAndReported) {
    auto s = host(monitor_.id, 5);
    struct Step {
        std::string command;
        int x, y;
    } steps[] = {
        {"move 0 0", 0, 0},
        {"move 65535 65535", monitor_.width - 1, monitor_.height - 1},
        {"move 32768 0", monitor_.width / 2, 0},
    };
    uint64_t n = 0;
    for (const auto& step : steps) {
        ASSERT_TRUE(s->receive("I 5 " + step.command, link.near).ok()) << step.command;
        ASSERT_TRUE(counted(s, ++n)) << step.command;
        XSync(x_, False);
        auto [x, y] = pointer();
        EXPECT_NEAR(x, step.x, 1) << step.command;
        EXPECT_NEAR(y, step.y, 1) << step.command;
    }
    EXPECT_FALSE(s->finished());
    EXPECT_EQ(s->status(), "Stai condividendo · controllo · 5 immagini · 3 input");
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_EQ(drain(), (std::vector<std::string>{"D 9 E 1", "D 9 E 2", "D 9 E 3"}));

    // A stale command moves nothing and counts nothing.
    ASSERT_TRUE(s->receive("I 4 move 65535 65535", link.near).ok());
    ASSERT_TRUE(input_settled());
    XSync(x_, False);
    EXPECT_NEAR(pointer().first, monitor_.width / 2, 1);
    EXPECT_EQ(s->snapshot().inputs, 3u);
}

// Input is carried out by the injecting thread, without the Screen's lock: while the X server is
// busy (another client holds a server grab, or it is stopped outright), the session loop's receive
// returns at once and the other threads' calls answer at once; a command is carried out and
// counted once the server is free again, if that is soon enough, and otherwise dropped.
TEST_F(HostInput, ABusyServerHoldsNeitherTheScreenNorTheSessionLoop) {
    auto s = host(monitor_.id, 2);
    auto answer_at_once = [&](const char* when, int inputs) {
        auto answers = std::async(std::launch::async, [&] {
            s->user("move 1 1");
            auto text = s->status();
            s->finished();
            return text;
        });
        ASSERT_EQ(answers.wait_for(500ms), std::future_status::ready)
            << when << ": the Screen was held while the server was busy";
        EXPECT_EQ(answers.get(), "Stai condividendo · controllo · 2 immagini · " +
                                     std::to_string(inputs) + " input")
            << when;
    };
    auto receive_at_once = [&](const std::string& message, const char* when) {
        auto received =
            std::async(std::launch::async, [&] { return s->receive(message, link.near); });
        ASSERT_EQ(received.wait_for(500ms), std::future_status::ready)
            << when << ": the session loop waited for the server";
        EXPECT_TRUE(received.get().ok()) << when;
    };

    XGrabServer(x_);
    XSync(x_, False);
    receive_at_once("I 2 text Perché €", "grab");
    std::this_thread::sleep_for(200ms);  // the command is now waiting for the server
    answer_at_once("grab", 0);
    XUngrabServer(x_);
    XSync(x_, False);
    EXPECT_TRUE(counted(s, 1));
    EXPECT_FALSE(s->finished());
    ASSERT_TRUE(s->flush(link.near).ok());
    EXPECT_EQ(drain(), (std::vector<std::string>{"D 9 E 1"}));

    // Stopped for longer than a capture stays fresh: the command under way is carried out once
    // the server runs again; the pointer move queued behind it is dropped, not carried out late,
    // while the typed text behind that is never dropped for its age.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{x_server_->pid()};
    ASSERT_EQ(::kill(x_server_->pid(), SIGSTOP), 0);
    receive_at_once("I 2 move 32768 0", "stop");
    receive_at_once("I 2 move 65535 65535", "stop");
    receive_at_once("I 2 text z", "stop");
    std::this_thread::sleep_for(200ms);
    answer_at_once("stop", 1);
    clock.advance(kInputFresh);  // the queued move's capture is no longer fresh
    ASSERT_EQ(::kill(x_server_->pid(), SIGCONT), 0);
    EXPECT_TRUE(counted(s, 3));
    ASSERT_TRUE(input_settled());
    EXPECT_EQ(s->snapshot().inputs, 3u);
    XSync(x_, False);
    EXPECT_NEAR(pointer().first, monitor_.width / 2, 1);
    EXPECT_FALSE(s->finished());
}

TEST_F(HostInput, UnknownDisplayEndsTheDesktopSession) {
    auto s = host(monitor_.id ^ 0x5a5a5a5au, 1);
    ASSERT_TRUE(s->receive("I 1 click 100 100", link.near).ok()) << "not a protocol violation";
    EXPECT_FALSE(counted(s, 1));
    EXPECT_TRUE(s->finished());
    EXPECT_EQ(s->status(), "Input non disponibile · verifica Accessibilità e monitor");
    EXPECT_EQ(s->snapshot().inputs, 0u);
}

}  // namespace
}  // namespace qv::screen::test
