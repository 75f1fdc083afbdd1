// The real consent dialog under a private Xvfb, driven with xdotool: QVConsent as a process
// (Return refuses, Tab then space approves, its window's title and stacking hint) and the
// dialog in-process with a driven clock (a click after the deadline refuses; the deadline
// closes an unanswered dialog).
#include "consent/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/child.h"
#include "common/lines.h"
#include "tests/consent/dialog_display.h"
#include "tests/fixtures/run.h"

namespace qv::consent {
namespace {

using namespace std::chrono_literals;
using test::DialogDisplay;

const char* const kConsent = QV_HELPERS_PATH "/QVConsent";

class DialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new DialogDisplay();
        ASSERT_TRUE(x_->start());
        ::setenv("DISPLAY", x_->name().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }

    struct Outcome {
        std::string out;
        std::optional<int> status;
    };
    // Runs QVConsent with `args` on `x` (the suite's display by default); `drive` gets the
    // dialog's window id while it is up.
    static Outcome run_consent(const std::vector<std::string>& args,
                               const std::function<void(const std::string&)>& drive,
                               const DialogDisplay* x = nullptr) {
        if (!x) x = x_;
        std::vector<std::string> argv{kConsent};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions opts;
        opts.in = Stream::null;
        opts.err = Stream::null;
        opts.env = {{"DISPLAY", x->name()}};
        auto child = spawn(argv, opts);
        EXPECT_TRUE(child.ok());
        if (!child) return {};
        auto window = x->find_dialog();
        EXPECT_TRUE(window);
        if (window) drive(*window);
        auto ran = test::collect(*child);
        Outcome o;
        o.out = std::move(ran.out);
        if (ran.status >= 0) o.status = ran.status;
        return o;
    }

    static DialogDisplay* x_;
};
DialogDisplay* DialogTest::x_ = nullptr;

TEST_F(DialogTest, ReturnRefusesAndTheWindowIsTitledAndAbove) {
    auto o = run_consent({"Condividere il riepilogo?", "Condividi"}, [](const std::string& w) {
        EXPECT_EQ(x_->tool({"/usr/bin/xdotool", "getwindowname", w}),
                  "Quorvane \u00B7 Richiesta del tecnico\n");
        auto state = x_->tool({"/usr/bin/xprop", "-id", w, "_NET_WM_STATE"});
        ASSERT_TRUE(state);
        EXPECT_NE(state->find("_NET_WM_STATE_ABOVE"), std::string::npos) << *state;
        EXPECT_TRUE(x_->keys(w, {"Return"}));
    });
    EXPECT_EQ(o.out, "no\n");
    EXPECT_EQ(o.status, 0);
}

TEST_F(DialogTest, TabThenSpaceApproves) {
    for (const char* button : {"Condividi", "Misura", "Avvia CUPS"}) {
        auto o = run_consent({"Avviare una volta il servizio di stampa CUPS?", button},
                             [](const std::string& w) {
                                 EXPECT_TRUE(x_->keys(w, {"Tab", "space"}));
                             });
        EXPECT_EQ(o.out, "yes\n") << button;
        EXPECT_EQ(o.status, 0);
    }
}

TEST_F(DialogTest, SpaceOnTheDefaultButtonRefuses) {
    auto o = run_consent({"Testo", "Misura"},
                         [](const std::string& w) { EXPECT_TRUE(x_->keys(w, {"space"})); });
    EXPECT_EQ(o.out, "no\n");
    EXPECT_EQ(o.status, 0);
}

TEST_F(DialogTest, DefaultButtonIsShownFocusedBeforeAnyKey) {
    // The dialog as it first appears must already look the way it looks once the keyboard has
    // taken the focus away and brought it back to "Rifiuta" (Tab, then Shift+Tab): the safe
    // default is visible from the start, not only after a key press.
    const std::string dir = ::mkdtemp(std::string("/tmp/qv-dialog-look.XXXXXX").data());
    auto shot = [&](const std::string& w, const std::string& name) {
        // Give the toolkit a moment to repaint after the last key.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(x_->tool({"/usr/bin/import", "-window", w, dir + "/" + name}));
    };
    auto o = run_consent({"Condividere il riepilogo?", "Condividi"}, [&](const std::string& w) {
        shot(w, "first.png");
        EXPECT_TRUE(x_->keys(w, {"Tab"}));
        shot(w, "away.png");
        EXPECT_TRUE(x_->keys(w, {"shift+Tab"}));
        shot(w, "back.png");
        EXPECT_TRUE(x_->keys(w, {"Escape"}));
    });
    auto differing = [&](const std::string& a, const std::string& b) {
        // ImageMagick's compare prints the count of differing pixels on standard error.
        auto out = x_->tool(
            {"/bin/sh", "-c",
             "compare -metric AE " + dir + "/" + a + " " + dir + "/" + b + " null: 2>&1; true"});
        return out ? std::atol(out->c_str()) : -1L;
    };
    // The button row alone (the countdown above it changes every second).
    auto buttons = [&](const std::string& name) {
        EXPECT_TRUE(x_->tool({"/usr/bin/convert", dir + "/" + name, "-gravity", "South", "-crop",
                              "x48+0+0", "+repage", dir + "/buttons-" + name}));
        return "buttons-" + name;
    };
    EXPECT_GT(differing(buttons("first.png"), buttons("away.png")), 0);  // the focus is drawn
    EXPECT_EQ(differing(buttons("first.png"), buttons("back.png")), 0);
    EXPECT_EQ(o.out, "no\n");
    std::filesystem::remove_all(dir);
}

TEST_F(DialogTest, DialogClosesWhenTheOneWhoAskedHasGone) {
    // The reader of QVConsent's answer (the host agent) goes away while the dialog is up: the
    // dialog closes at once instead of waiting out its three minutes for a click that could do
    // nothing.
    ChildOptions opts;
    opts.in = Stream::null;
    opts.err = Stream::null;
    auto child = spawn({kConsent, "Condividere il riepilogo?", "Condividi"}, opts);
    ASSERT_TRUE(child.ok());
    auto window = x_->find_dialog();
    ASSERT_TRUE(window);
    child->out.reset();
    auto status = wait_until(child->pid, now() + 10s);
    EXPECT_TRUE(status);
    if (!status) kill_and_reap(child->pid);
    EXPECT_FALSE(x_->tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "Quorvane"}));
}

TEST_F(DialogTest, ClickAfterTheDeadlineIsATimeOut) {
    // In-process: the clock jumps past the deadline before the approve button is pressed.
    std::atomic<int64_t> offset_s{0};
    Instant base = now();
    DialogOptions options;
    options.now = [&] { return base + seconds(offset_s.load()); };
    std::thread driver([&] {
        auto w = x_->find_dialog();
        ASSERT_TRUE(w);
        offset_s = 181;
        EXPECT_TRUE(x_->keys(*w, {"Tab", "space"}));
    });
    auto answer = ask("Misurare la potenza?", "Misura", options);
    driver.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Answer::timed_out);

    // The same press in time approves.
    offset_s = 0;
    std::thread in_time([&] {
        auto w = x_->find_dialog();
        ASSERT_TRUE(w);
        offset_s = 179;
        EXPECT_TRUE(x_->keys(*w, {"Tab", "space"}));
    });
    answer = ask("Misurare la potenza?", "Misura", options);
    in_time.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Answer::approved);
}

TEST_F(DialogTest, DeadlineClosesAnUnansweredDialog) {
    DialogOptions options;
    options.limit = 700ms;
    auto start = now();
    auto answer = ask("Condividere?", "Condividi", options);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Answer::timed_out);  // not a refusal: nobody answered
    EXPECT_GE(now() - start, 700ms);
    EXPECT_LT(now() - start, 10s);
    // Gone from the screen.
    EXPECT_EQ(x_->tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                        "Richiesta del tecnico"}),
              std::nullopt);
}

TEST(ConsentProgram, RefusedArgumentsPrintNothingAndExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"Testo", "Condividi "},         {"Testo", "OK"}, {"Testo"}, {"power"}, {},
        {"Testo", "Condividi", "extra"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{kConsent};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions opts;
        opts.in = Stream::null;
        opts.err = Stream::null;
        auto child = spawn(argv, opts);
        ASSERT_TRUE(child.ok());
        char buf[16];
        EXPECT_EQ(::read(child->out.get(), buf, sizeof buf), 0);
        auto st = wait_until(child->pid, now() + 10s);
        ASSERT_TRUE(st.ok());
        EXPECT_EQ(*st, 2);
    }
}

TEST(ConsentProgram, WithoutDisplayNothingIsAnswered) {
    ChildOptions opts;
    opts.in = Stream::null;
    opts.err = Stream::null;
    // An empty DISPLAY: no display to show the dialog on.
    opts.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    auto child = spawn({kConsent, "Testo", "Condividi"}, opts);
    ASSERT_TRUE(child.ok());
    char buf[16];
    EXPECT_EQ(::read(child->out.get(), buf, sizeof buf), 0);
    auto st = wait_until(child->pid, now() + 10s);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(*st, 1);
}

// On a screen smaller than the dialog would like to be (320 by 200), the dialog fits on it: its
// texts scroll, the buttons stay on the screen, and "Rifiuta" is still the focused default.
TEST_F(DialogTest, DialogFitsATinyScreenWithItsButtons) {
    DialogDisplay tiny;
    ASSERT_TRUE(tiny.start(320, 200));
    const std::string text =
        "Avviare una volta il servizio di stampa CUPS? Il servizio resta attivo fino al prossimo "
        "riavvio del computer e poi torna com’era.";
    const char* shots = std::getenv("QV_DIALOG_SHOTS");  // a directory for screenshots to look at
    for (const char* keys : {"Return", "Tab space"}) {
        SCOPED_TRACE(keys);
        auto o = run_consent(
            {text, "Avvia CUPS"},
            [&](const std::string& w) {
                std::this_thread::sleep_for(300ms);  // the final size and place
                auto g = tiny.geometry(w);
                ASSERT_TRUE(g);
                EXPECT_GE(g->x, 0);
                EXPECT_GE(g->y, 0);
                EXPECT_LE(g->x + g->width, 320);
                EXPECT_LE(g->y + g->height, 200);
                if (shots) {
                    tiny.tool({"/usr/bin/import", "-window", "root",
                               std::string(shots) + "/tiny-" + keys[0] + ".png"});
                }
                std::vector<std::string> strokes;
                for (const char* k : {"Tab", "space", "Return"}) {
                    if (std::string(keys).find(k) != std::string::npos) strokes.push_back(k);
                }
                EXPECT_TRUE(tiny.keys(w, strokes));
            },
            &tiny);
        EXPECT_EQ(o.out, std::string(keys) == "Return" ? "no\n" : "yes\n");
        EXPECT_EQ(o.status, 0);
    }
}

}  // namespace
}  // namespace qv::consent
