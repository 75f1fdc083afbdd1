// QVScreen on its own Xvfb (two monitors side by side), driven with xdotool the way a customer
// and a technician would: consent, picker, frames of a known picture, and the viewer's window
// turning clicks, drags, scrolls and keys into input lines.
// GoogleTest before Xlib, whose macros (None, Bool, …) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QVScreen/src/capture.h"
#include "QVScreen/src/jpeg.h"
#include "QVScreen/src/watch.h"
#include "common/child.h"
#include "common/clock.h"
#include "common/lines.h"
#include "common/monitors.h"
#include "common/words.h"
#include "tests/fixtures/line_process.h"
#include "tests/fixtures/run.h"
#include "tests/fixtures/xvfb.h"
#include "tests/qvscreen/known_picture.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using screen_helper::Decoder;
using screen_helper::Encoder;
using screen_helper::Picture;

const std::string kHelper = std::string(QV_BUILD_DIR) + "/Quorvane.app/Contents/MacOS/QVScreen";

using test::kQuadrants;
using test::near;
using test::Rgb;
using test::to_string;

Rgb quadrant_colour(int x, int y, int w, int h) {
    return kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
}

using Proc = test::LineProcess;

class Desktop : public ::testing::Test {
  protected:
    void SetUp() override { start_x(); }

    void TearDown() override {
        if (xlib_) XCloseDisplay(xlib_);
        x_.stop();
    }

    void start_x(std::vector<std::string> extra = {}) {
        start_screen(3840, 1080, extra);
        if (HasFatalFailure()) return;
        ASSERT_EQ(
            run({"/usr/bin/xrandr", "--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen"})
                .status,
            0);
        ASSERT_EQ(
            run({"/usr/bin/xrandr", "--setmonitor", "RIGHT", "1920/508x1080/286+1920+0", "none"})
                .status,
            0);
    }

    // One screen of width by height with its automatic monitor.
    void start_screen(int width, int height, std::vector<std::string> extra = {}) {
        ASSERT_TRUE(x_.start(width, height, extra)) << "Xvfb gave no display number";
        display_ = x_.name();
        xlib_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(xlib_, nullptr);
    }

    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"DISPLAY", display_},
                {"NO_AT_BRIDGE", "1"},
                {"LANG", "C.UTF-8"},
                {"LC_ALL", "C.UTF-8"}};
    }

    // Runs a tool against our display; killed when it takes longer than `within`.
    test::Ran run(std::vector<std::string> argv, Duration within = 10s) {
        return test::run_collect(argv, env(), within);
    }

    test::Ran xdotool(std::vector<std::string> args, Duration within = 10s) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return run(std::move(args), within);
    }

    std::unique_ptr<Proc> start_helper(std::vector<std::string> args,
                                       std::vector<std::pair<std::string, std::string>> more = {}) {
        args.insert(args.begin(), kHelper);
        ChildOptions o;
        o.err = Stream::null;
        o.env = env();
        o.env.insert(o.env.end(), more.begin(), more.end());
        auto c = spawn(args, o);
        EXPECT_TRUE(c) << c.error().message();
        if (!c) return nullptr;
        auto p = std::make_unique<Proc>();
        p->child = std::move(*c);
        p->out = std::make_unique<LineReader>(p->child.out.get());
        return p;
    }

    // A visible window of `pid` (or named `name`), focused unless told otherwise; 0 when none
    // shows up in time.
    unsigned long window(pid_t pid, const std::string& name = {}, bool focus = true) {
        std::vector<std::string> args = {"search", "--sync", "--onlyvisible"};
        if (name.empty()) {
            args.insert(args.end(), {"--pid", std::to_string(pid)});
        } else {
            args.insert(args.end(), {"--name", name});
        }
        auto r = xdotool(args);
        if (r.status != 0 || r.out.empty()) return 0;
        const unsigned long wid = std::stoul(r.out);
        if (focus) xdotool({"windowfocus", "--sync", std::to_string(wid)});
        return wid;
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry(unsigned long wid) {
        Window child;
        int x = 0, y = 0;
        XWindowAttributes a{};
        XGetWindowAttributes(xlib_, wid, &a);
        XTranslateCoordinates(xlib_, wid, DefaultRootWindow(xlib_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    // What a window manager does when the close button is pressed.
    void close_window(unsigned long wid) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = wid;
        ev.xclient.message_type = XInternAtom(xlib_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(xlib_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(xlib_, wid, False, NoEventMask, &ev);
        XSync(xlib_, False);
    }

    // Paints the known picture as the background of the right monitor (the server repaints it
    // by itself whenever a window above it goes away).
    void paint_right_monitor() {
        const int w = 1920, h = 1080;
        const int screen = DefaultScreen(xlib_);
        Pixmap pm = XCreatePixmap(xlib_, DefaultRootWindow(xlib_), 3840, 1080,
                                  static_cast<unsigned>(DefaultDepth(xlib_, screen)));
        GC gc = XCreateGC(xlib_, pm, 0, nullptr);
        XSetForeground(xlib_, gc, BlackPixel(xlib_, screen));
        XFillRectangle(xlib_, pm, gc, 0, 0, 3840, 1080);
        for (int q = 0; q < 4; ++q) {
            const Rgb c = kQuadrants[q];
            XSetForeground(xlib_, gc,
                           (static_cast<unsigned long>(c.r) << 16) |
                               (static_cast<unsigned long>(c.g) << 8) |
                               static_cast<unsigned long>(c.b));
            XFillRectangle(xlib_, pm, gc, 1920 + (q % 2) * w / 2, (q / 2) * h / 2, w / 2, h / 2);
        }
        XSetWindowBackgroundPixmap(xlib_, DefaultRootWindow(xlib_), pm);
        XClearWindow(xlib_, DefaultRootWindow(xlib_));
        XFreeGC(xlib_, gc);
        XFreePixmap(xlib_, pm);
        XSync(xlib_, False);
    }

    uint32_t monitor_id(const std::string& name) {
        auto all = x11::list_monitors(xlib_);
        if (!all) return 0;
        for (auto& m : *all) {
            if (m.name == name) return m.id;
        }
        return 0;
    }

    Rgb screen_pixel(int x, int y) {
        XImage* img = XGetImage(xlib_, DefaultRootWindow(xlib_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return {-1, -1, -1};
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                static_cast<int>(p & 0xff)};
    }

    // Consent: "Tab" moves from the default "Rifiuta" to the second button. Without XTest the
    // keys are sent to the window as events.
    void consent(Proc& p, bool xtest = true) {
        const unsigned long wid = window(p.child.pid);
        ASSERT_NE(wid, 0u) << "no consent alert";
        if (xtest) {
            xdotool({"key", "Tab", "space"});
        } else {
            xdotool({"key", "--window", std::to_string(wid), "Tab", "space"});
        }
    }

    // Picker: the first monitor button has the focus, "Tab" moves to the next.
    void pick(int index, bool xtest = true) {
        const unsigned long wid = window(0, "Scegli il monitor");
        ASSERT_NE(wid, 0u) << "no picker";
        std::vector<std::string> keys = {"key"};
        if (!xtest) keys.insert(keys.end(), {"--window", std::to_string(wid)});
        for (int i = 0; i < index; ++i) keys.push_back("Tab");
        keys.push_back("space");
        xdotool(keys);
    }

    test::Xvfb x_;
    std::string display_;
    Display* xlib_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Capture side

struct HostFrame {
    std::vector<unsigned char> jpeg;
};

std::optional<HostFrame> read_host_frame(Proc& p) {
    auto line = p.line();
    if (!line || line->rfind("J ", 0) != 0) return std::nullopt;
    const size_t len = std::stoul(line->substr(2));
    if (len == 0 || len > 900000) return std::nullopt;
    HostFrame f;
    f.jpeg.resize(len);
    if (!p.out->read_exact(std::as_writable_bytes(std::span(f.jpeg)), Clock::now() + 10s)) {
        return std::nullopt;
    }
    return f;
}

Rgb pixel(const Picture& p, int x, int y) {
    const unsigned char* px = p.pixels.data() + static_cast<size_t>(y) * p.stride + x * 4;
    return {px[2], px[1], px[0]};
}

TEST_F(Desktop, HostStreamsTheChosenMonitorOfTwo) {
    paint_right_monitor();
    xdotool({"mousemove", "100", "900"});  // the pointer stays off the shared monitor
    auto p = start_helper({"host", "view"});
    ASSERT_TRUE(p);
    consent(*p);
    pick(1);

    auto ready = p->line();
    ASSERT_TRUE(ready) << ready.error().message();
    EXPECT_EQ(*ready, "READY " + std::to_string(monitor_id("RIGHT")));
    EXPECT_NE(monitor_id("RIGHT"), 0u);

    Decoder dec;
    for (int i = 0; i < 3; ++i) {
        auto f = read_host_frame(*p);  // later frames come without another "READY"
        ASSERT_TRUE(f) << "frame " << i;
        auto pic = dec.decode(f->jpeg);
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->width, 1600);
        EXPECT_EQ(pic->height, 900);
        for (int qy = 0; qy < 2; ++qy) {
            for (int qx = 0; qx < 2; ++qx) {
                const int x = 400 + qx * 800, y = 225 + qy * 450;
                const Rgb want = quadrant_colour(x, y, 1600, 900);
                EXPECT_TRUE(near(pixel(*pic, x, y), want))
                    << "at " << x << "," << y << ": " << to_string(pixel(*pic, x, y));
            }
        }
    }
    // The status window is up while sharing, at the bottom left of the main monitor, and
    // closing standard input ends the helper.
    const unsigned long status = window(0, "Quorvane · Desktop condiviso");
    ASSERT_NE(status, 0u);
    const Geometry g = geometry(status);
    EXPECT_EQ(g.x, 20);
    EXPECT_EQ(g.y + g.height, 1080 - 60);
    EXPECT_EQ(g.width, 370);
    p->child.in.reset();
    EXPECT_EQ(p->ended(), 0);
}

TEST_F(Desktop, HostDrawsThePointerOverTheSharedMonitor) {
    paint_right_monitor();
    xdotool({"mousemove", "100", "900"});
    auto p = start_helper({"host", "view"});
    ASSERT_TRUE(p);
    consent(*p);
    pick(1);
    ASSERT_TRUE(p->line());  // READY
    Decoder dec;
    auto before = read_host_frame(*p);
    ASSERT_TRUE(before);
    // The pointer moves into the middle of the red quadrant: the next frames show it.
    xdotool({"mousemove", std::to_string(1920 + 480), "270"});
    std::optional<Picture> shown;
    for (int i = 0; i < 12 && !shown; ++i) {
        auto f = read_host_frame(*p);
        ASSERT_TRUE(f);
        if (f->jpeg == before->jpeg) continue;  // idle frames repeat the picture
        auto pic = dec.decode(f->jpeg);
        ASSERT_TRUE(pic);
        shown = std::move(*pic);
    }
    ASSERT_TRUE(shown) << "the picture never changed after the pointer moved";
    // Somewhere near the scaled pointer position (400, 225) the red is broken by the cursor.
    bool cursor = false;
    for (int y = 205; y < 245 && !cursor; ++y) {
        for (int x = 380; x < 420 && !cursor; ++x) {
            cursor = !near(pixel(*shown, x, y), kQuadrants[0], 60);
        }
    }
    EXPECT_TRUE(cursor);
}

TEST_F(Desktop, HostEndsSilentlyOnRefusalAndOnACancelledPicker) {
    struct Case {
        const char* what;
        std::vector<std::string> keys_at_consent;
        std::vector<std::string> keys_at_picker;  // empty: no picker expected
    } cases[] = {
        {"Return answers the default, Rifiuta", {"key", "Return"}, {}},
        {"Escape dismisses the alert", {"key", "Escape"}, {}},
        {"Escape cancels the picker", {"key", "Tab", "space"}, {"key", "Escape"}},
        {"Annulla cancels the picker", {"key", "Tab", "space"}, {"key", "Tab", "Tab", "space"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = start_helper({"host", "manual"});
        ASSERT_TRUE(p);
        ASSERT_NE(window(p->child.pid), 0u);
        xdotool(c.keys_at_consent);
        if (!c.keys_at_picker.empty()) {
            ASSERT_NE(window(0, "Scegli il monitor"), 0u);
            xdotool(c.keys_at_picker);
        }
        EXPECT_TRUE(p->silent_to_the_end());
        EXPECT_EQ(p->ended(), 0);
    }
}

TEST_F(Desktop, HostEndsWhenStandardInputClosesWithThePickerOpen) {
    auto p = start_helper({"host", "view"});
    ASSERT_TRUE(p);
    consent(*p);
    ASSERT_NE(window(0, "Scegli il monitor"), 0u);
    p->child.in.reset();
    EXPECT_TRUE(p->silent_to_the_end());
    EXPECT_EQ(p->ended(), 0);
}

TEST_F(Desktop, HostEndsWhenTheMonitorLayoutChanges) {
    paint_right_monitor();
    struct Case {
        const char* what;
        std::vector<std::string> xrandr;
    } cases[] = {
        {"a monitor added", {"--setmonitor", "EXTRA", "800/211x600/158+100+100", "none"}},
        {"a monitor removed", {"--delmonitor", "EXTRA"}},
        {"the shared monitor removed", {"--delmonitor", "RIGHT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = start_helper({"host", "view"});
        ASSERT_TRUE(p);
        consent(*p);
        pick(1);
        auto ready = p->line();
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->rfind("READY ", 0), 0u);
        ASSERT_TRUE(read_host_frame(*p));
        std::vector<std::string> argv = {"/usr/bin/xrandr"};
        argv.insert(argv.end(), c.xrandr.begin(), c.xrandr.end());
        ASSERT_EQ(run(argv).status, 0);
        // Frames may still be on their way; then the output ends and the helper with it.
        bool ended = false;
        for (int i = 0; i < 30; ++i) {
            auto line = p->line();
            if (!line) {
                ended = qv::is(line.error(), errc::unexpected_eof);
                break;
            }
            ASSERT_EQ(line->rfind("J ", 0), 0u) << *line;
            std::vector<unsigned char> skip(std::stoul(line->substr(2)));
            ASSERT_TRUE(
                p->out->read_exact(std::as_writable_bytes(std::span(skip)), Clock::now() + 5s));
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(p->ended(), 0);
    }
}

TEST_F(Desktop, HostStopButtonAndStatusWindowCloseEndIt) {
    for (bool button : {true, false}) {
        SCOPED_TRACE(button ? "Stop button" : "window closed");
        auto p = start_helper({"host", "manual"});
        ASSERT_TRUE(p);
        consent(*p);
        pick(0);
        ASSERT_TRUE(p->line());
        const unsigned long status = window(0, "Quorvane · Desktop condiviso");
        ASSERT_NE(status, 0u);
        if (button) {
            xdotool({"key", "--window", std::to_string(status), "space"});
        } else {
            close_window(status);
        }
        auto r = p->ended(10s);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 0);
    }
}

// A control consent that offers the clipboard: sharing it only when the customer ticks the box
// ("CLIP 1" before sharing starts), and the status window's switch stops it ("CLIP 0") for good.
TEST_F(Desktop, HostSharesTheClipboardOnlyWhenTickedAndTheSwitchStopsIt) {
    for (bool ticked : {false, true}) {
        SCOPED_TRACE(ticked ? "ticked" : "not ticked");
        auto p = start_helper({"host", "manual", "clipboard"});
        ASSERT_TRUE(p);
        const unsigned long alert = window(p->child.pid);
        ASSERT_NE(alert, 0u) << "no consent alert";
        // The box sits before the buttons: back from "Rifiuta", ticked, then on to the allow
        // button.
        if (ticked) xdotool({"key", "shift+Tab", "space", "Tab"});
        xdotool({"key", "Tab", "space"});
        pick(0);
        auto first = p->line();
        ASSERT_TRUE(first);
        if (!ticked) {
            EXPECT_TRUE(first->starts_with("READY ")) << *first;
            p->child.in.reset();
            EXPECT_TRUE(p->ended(10s));
            continue;
        }
        EXPECT_EQ(*first, "CLIP 1");
        auto ready = p->line();
        ASSERT_TRUE(ready);
        EXPECT_TRUE(ready->starts_with("READY ")) << *ready;
        const unsigned long status = window(0, "Quorvane · Desktop condiviso", false);
        ASSERT_NE(status, 0u);
        // The switch is the status window's right end; clicking it twice leaves it off.
        const Geometry g = geometry(status);
        for (int i = 0; i < 2; ++i)
            xdotool({"mousemove", std::to_string(g.x + g.width - 40),
                     std::to_string(g.y + g.height / 2), "click", "1"});
        // Frames until then, each a "J len" line and its bytes.
        std::string line;
        for (int i = 0; i < 100 && line != "CLIP 0"; ++i) {
            auto next = p->line();
            ASSERT_TRUE(next);
            line = *next;
            if (line.starts_with("J ")) {
                std::vector<std::byte> jpeg(std::stoul(line.substr(2)));
                ASSERT_TRUE(p->out->read_exact(jpeg, now() + 10s));
            }
        }
        EXPECT_EQ(line, "CLIP 0");
        p->child.in.reset();
        EXPECT_TRUE(p->ended(10s));
    }
}

// The customer's application keeps the keyboard when sharing starts: the status window comes to
// the front, but Return typed afterwards reaches the application and does not press "Ferma".
TEST_F(Desktop, HostStatusWindowComesToTheFrontWithoutTakingTheFocus) {
    const int screen = DefaultScreen(xlib_);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = WhitePixel(xlib_, screen);
    attrs.event_mask = KeyPressMask;
    attrs.override_redirect = False;
    const Window app =
        XCreateWindow(xlib_, DefaultRootWindow(xlib_), 0, 0, 1920, 1080, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    XMapWindow(xlib_, app);
    XSync(xlib_, False);
    xdotool({"mousemove", "960", "300"});  // over the application, away from the status window

    auto p = start_helper({"host", "manual"});
    ASSERT_TRUE(p);
    consent(*p);
    pick(0);
    ASSERT_TRUE(p->line());  // READY
    const unsigned long status = window(0, "Quorvane · Desktop condiviso", false);
    ASSERT_NE(status, 0u);
    ASSERT_TRUE(read_host_frame(*p));
    ASSERT_TRUE(read_host_frame(*p));  // the status window has been up for a while

    // With the picker gone the keyboard follows the pointer (no window manager here), so the
    // application under it gets the keys unless the status window took the focus.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(xlib_, &focus, &revert);
    EXPECT_NE(focus, status);
    // In front of the application: later in the root's stacking order.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(xlib_, DefaultRootWindow(xlib_), &root, &parent, &children, &count));
    int app_at = -1, status_at = -1;
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == app) app_at = static_cast<int>(i);
        if (children[i] == status) status_at = static_cast<int>(i);
    }
    XFree(children);
    EXPECT_GT(status_at, app_at);

    xdotool({"key", "Return", "space"});
    bool pressed = false;
    for (int i = 0; i < 50 && !pressed; ++i) {
        XEvent ev;
        while (XCheckWindowEvent(xlib_, app, KeyPressMask, &ev)) pressed = true;
        if (!pressed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(pressed) << "the application never saw the keys";
    // Still sharing: frames keep coming.
    EXPECT_TRUE(read_host_frame(*p));
    EXPECT_TRUE(read_host_frame(*p));
    XDestroyWindow(xlib_, app);
}

// A screen of 320 by 200: the consent alert fits on it whole, its only monitor is shared without a
// picker, and the status window sits at its bottom edge instead of over the middle.
class TinyDesktop : public Desktop {
  protected:
    void SetUp() override { start_screen(320, 200); }

    void expect_within_screen(unsigned long wid, const char* what) {
        const Geometry g = geometry(wid);
        EXPECT_GE(g.x, 0) << what;
        EXPECT_GE(g.y, 0) << what;
        EXPECT_LE(g.x + g.width, 320) << what;
        EXPECT_LE(g.y + g.height, 200) << what;
    }

    // The window manager's frame around a client window: its ancestor just below the root.
    Geometry frame_of(unsigned long wid) {
        Window at = wid;
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(xlib_, at, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            at = parent;
        }
        return geometry(at);
    }

    // Starts the helper and allows at its consent alert, which is titled for Quorvane and stays
    // on the screen (with `framed`, the window manager's frame too); READY follows with no
    // picker, the only monitor being shared. Null on a failure.
    std::unique_ptr<Proc> allow_on_the_small_screen(bool control, bool framed) {
        auto p = start_helper({"host", control ? "manual" : "view"});
        if (!p) return nullptr;
        const unsigned long alert = window(p->child.pid);
        EXPECT_NE(alert, 0u);
        if (alert == 0) return nullptr;
        EXPECT_EQ(xdotool({"getwindowname", std::to_string(alert)}).out,
                  "Quorvane · Richiesta del tecnico\n");
        if (framed) {
            // The alert is sized again once the frame is known: give it a moment to settle.
            Geometry frame;
            for (int i = 0; i < 100; ++i) {
                frame = frame_of(alert);
                if (frame.y + frame.height <= 200 && frame.x + frame.width <= 320) break;
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_GT(frame.height, geometry(alert).height) << "no frame around the alert";
            EXPECT_GE(frame.x, 0);
            EXPECT_GE(frame.y, 0);
            EXPECT_LE(frame.x + frame.width, 320);
            EXPECT_LE(frame.y + frame.height, 200);
        }
        expect_within_screen(alert, "consent alert");
        xdotool({"key", "Tab", "space"});
        EXPECT_TRUE(p->line());  // READY
        EXPECT_TRUE(
            xdotool({"search", "--onlyvisible", "--name", "Scegli il monitor"}).out.empty());
        return p;
    }
};

TEST_F(TinyDesktop, DialogsAndTheStatusWindowStayWithinTheScreen) {
    for (bool control : {true, false}) {
        SCOPED_TRACE(control ? "control" : "view only");
        auto p = allow_on_the_small_screen(control, false);
        ASSERT_TRUE(p);
        const unsigned long status = window(0, "Quorvane · Desktop condiviso", false);
        ASSERT_NE(status, 0u);
        expect_within_screen(status, "status window");
        const Geometry g = geometry(status);
        EXPECT_EQ(g.y + g.height, 200);                    // on the bottom edge
        EXPECT_FALSE(g.y <= 100 && 100 < g.y + g.height);  // clear of the middle
        p->child.in.reset();
        EXPECT_EQ(p->ended(), 0);
    }
}

// The same small screen under a window manager (Openbox) that frames windows with a title bar:
// the consent alert, frame and all, stays on the screen, and its buttons answer.
class FramedTinyDesktop : public TinyDesktop {
  protected:
    void SetUp() override {
        TinyDesktop::SetUp();
        if (HasFatalFailure()) return;
        ChildOptions o;
        o.in = Stream::null;
        o.out = Stream::null;
        o.err = Stream::null;
        o.env = env();
        auto wm = spawn({"/usr/bin/openbox", "--sm-disable"}, o);
        ASSERT_TRUE(wm) << wm.error().message();
        wm_ = std::move(*wm);
        // Ready once it has announced itself on the root window.
        const Atom check = XInternAtom(xlib_, "_NET_SUPPORTING_WM_CHECK", False);
        bool ready = false;
        for (int i = 0; i < 250 && !ready; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(xlib_, DefaultRootWindow(xlib_), check, 0, 1, False, AnyPropertyType,
                               &type, &format, &count, &after, &data);
            ready = count == 1;
            if (data) XFree(data);
            if (!ready) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(ready) << "no window manager came up";
    }
    void TearDown() override {
        if (wm_.pid > 0) kill_and_reap(wm_.pid);
        TinyDesktop::TearDown();
    }

    Child wm_;
};

TEST_F(FramedTinyDesktop, ConsentAlertWithItsFrameStaysOnTheScreen) {
    for (bool control : {true, false}) {
        SCOPED_TRACE(control ? "control" : "view only");
        auto p = allow_on_the_small_screen(control, true);
        ASSERT_TRUE(p);
        p->child.in.reset();
        EXPECT_EQ(p->ended(), 0);
    }
}

// A Wayland session whose compositor offers no remote keyboard and mouse (here none answers at
// all): no permission would help, and the helper says so once.
TEST_F(Desktop, HostControlWithoutRemoteInputSaysNoInputOnce) {
    auto p = start_helper({"host", "manual"}, {{"WAYLAND_DISPLAY", "wayland-0"}});
    ASSERT_TRUE(p);
    consent(*p);
    auto line = p->line();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "NOINPUT");
    EXPECT_TRUE(p->silent_to_the_end());
    EXPECT_EQ(p->ended(), 0);
}

class DesktopWithoutXTest : public Desktop {
  protected:
    void SetUp() override { start_x({"-extension", "XTEST"}); }
};

// The permission check itself, in this process: the display must have XTest and the session
// must not be Wayland.
TEST_F(DesktopWithoutXTest, InputIsNotPermittedWithoutXTest) {
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(screen_helper::input_permitted());
}

TEST_F(Desktop, InputIsPermittedWithXTestOutsideWayland) {
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    EXPECT_TRUE(screen_helper::input_permitted());
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    EXPECT_FALSE(screen_helper::input_permitted());
    unsetenv("XDG_SESSION_TYPE");
    setenv("DISPLAY", ":9999", 1);  // no such server
    EXPECT_FALSE(screen_helper::input_permitted());
}

// The capture backend alone: the chosen monitor's picture, scaled, and an unchanged screen
// told as such so that nothing is encoded again.
TEST_F(Desktop, CaptureTellsAnIdleScreenFromAChangedOne) {
    paint_right_monitor();
    xdotool({"mousemove", "100", "900"});
    setenv("DISPLAY", display_.c_str(), 1);
    auto cap = screen_helper::open_capturer(monitor_id("RIGHT"));
    ASSERT_TRUE(cap);
    auto& c = **cap;
    EXPECT_EQ(c.source_size(), (screen_helper::Size{1920, 1080}));
    EXPECT_EQ(c.output_size(), (screen_helper::Size{1600, 900}));
    EXPECT_TRUE(c.changed());  // nothing taken yet
    auto pic = c.grab();
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->width, 1600);
    ASSERT_EQ(pic->height, 900);
    auto at = [&](int x, int y) {
        const unsigned char* px = pic->data + static_cast<size_t>(y) * pic->stride + x * 4;
        return Rgb{px[2], px[1], px[0]};
    };
    EXPECT_TRUE(near(at(400, 225), kQuadrants[0], 4)) << to_string(at(400, 225));
    EXPECT_TRUE(near(at(1200, 675), kQuadrants[3], 4)) << to_string(at(1200, 675));

    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(c.changed());
    // Drawing on the other monitor leaves this one idle; drawing on this one does not.
    GC gc = XCreateGC(xlib_, DefaultRootWindow(xlib_), 0, nullptr);
    XSetForeground(xlib_, gc, 0x00ffff);
    XFillRectangle(xlib_, DefaultRootWindow(xlib_), gc, 100, 100, 50, 50);
    XSync(xlib_, False);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(c.changed());
    XFillRectangle(xlib_, DefaultRootWindow(xlib_), gc, 1920 + 100, 100, 50, 50);
    XSync(xlib_, False);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(c.changed());
    pic = c.grab();
    ASSERT_TRUE(pic);
    EXPECT_FALSE(c.changed());
    // The pointer moving over the other monitor leaves it idle too; over this one it does not.
    xdotool({"mousemove", "300", "700"});
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(c.changed());
    xdotool({"mousemove", "2500", "500"});
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(c.changed());
    XFreeGC(xlib_, gc);
}

TEST_F(Desktop, CaptureRefusesAMonitorThatIsNotThere) {
    setenv("DISPLAY", display_.c_str(), 1);
    EXPECT_FALSE(screen_helper::open_capturer(12345));
}

// ---------------------------------------------------------------------------------------------
// Viewer side

std::vector<unsigned char> quadrant_jpeg(int w, int h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.stride = w * 4;
    p.pixels.resize(static_cast<size_t>(p.stride) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = quadrant_colour(x, y, w, h);
            unsigned char* px = p.pixels.data() + static_cast<size_t>(y) * p.stride + x * 4;
            px[0] = static_cast<unsigned char>(c.b);
            px[1] = static_cast<unsigned char>(c.g);
            px[2] = static_cast<unsigned char>(c.r);
        }
    }
    Encoder enc;
    auto j = enc.encode(p.pixels.data(), w, p.stride, h);
    return j ? *j : std::vector<unsigned char>{};
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool send_frame(Proc& p, const std::string& header, const std::vector<unsigned char>& jpeg) {
    return write_all(p.child.in.get(), header + "\n" + std::string(jpeg.begin(), jpeg.end()));
}

class Viewer : public Desktop {
  protected:
    // A viewer showing one 1600 by 900 frame, acknowledged.
    void open(bool control) {
        signal(SIGPIPE, SIG_IGN);
        p_ = start_helper({"viewer", control ? "manual" : "view"});
        ASSERT_TRUE(p_);
        wid_ = window(0, control ? "Quorvane · Desktop remoto" : "Quorvane · Sola visione");
        ASSERT_NE(wid_, 0u);
        g_ = geometry(wid_);
        const auto jpeg = quadrant_jpeg(1600, 900);
        ASSERT_TRUE(send_frame(*p_, "7 " + std::to_string(jpeg.size()), jpeg));
        auto ack = p_->line();
        ASSERT_TRUE(ack);
        EXPECT_EQ(*ack, "A 7");
    }

    // Window-relative pointer position on the screen.
    std::vector<std::string> at(int x, int y) {
        return {"mousemove", std::to_string(g_.x + x), std::to_string(g_.y + y)};
    }

    void act(std::vector<std::string> args) { ASSERT_EQ(xdotool(std::move(args)).status, 0); }

    // The next line, whatever it is: every line the viewer writes is checked.
    std::string next_line() {
        auto l = p_->line(5s);
        if (!l) return "<" + l.error().message() + ">";
        return *l;
    }

    // Nothing more was written: the acknowledgement of a new frame is the next line.
    void expect_nothing_else(int frame) {
        const auto jpeg = quadrant_jpeg(1600, 900);
        ASSERT_TRUE(
            send_frame(*p_, std::to_string(frame) + " " + std::to_string(jpeg.size()), jpeg));
        EXPECT_EQ(next_line(), "A " + std::to_string(frame));
    }

    std::unique_ptr<Proc> p_;
    unsigned long wid_ = 0;
    Geometry g_;
};

TEST_F(Viewer, ShowsTheFrameCentredOnBlackAndAcknowledgesIt) {
    open(true);
    EXPECT_EQ(g_.width, 1160);
    EXPECT_EQ(g_.height, 690);
    // 1600 by 900 in 1160 by 690: 1160 by 652.5 from y 18.75; black bands above and below.
    struct Probe {
        int x, y;
        Rgb want;
    } probes[] = {
        {290, 180, kQuadrants[0]}, {870, 180, kQuadrants[1]}, {290, 510, kQuadrants[2]},
        {870, 510, kQuadrants[3]}, {580, 8, {0, 0, 0}},       {580, 682, {0, 0, 0}},
    };
    for (const auto& pr : probes) {
        const Rgb got = screen_pixel(g_.x + pr.x, g_.y + pr.y);
        EXPECT_TRUE(near(got, pr.want)) << pr.x << "," << pr.y << ": " << to_string(got);
    }
    // A square frame next: black bands at the sides now.
    const auto square = quadrant_jpeg(900, 900);
    ASSERT_TRUE(send_frame(*p_, "8 " + std::to_string(square.size()), square));
    EXPECT_EQ(next_line(), "A 8");
    EXPECT_TRUE(near(screen_pixel(g_.x + 100, g_.y + 345), {0, 0, 0}));
    EXPECT_TRUE(near(screen_pixel(g_.x + 300, g_.y + 100), kQuadrants[0]));
    EXPECT_TRUE(near(screen_pixel(g_.x + 860, g_.y + 600), kQuadrants[3]));
    // The largest frame the viewer takes, 2048 by 2048, is shown too.
    const auto largest = quadrant_jpeg(2048, 2048);
    ASSERT_TRUE(send_frame(*p_, "+9 " + std::to_string(largest.size()), largest));
    EXPECT_EQ(next_line(), "A 9");
    EXPECT_TRUE(near(screen_pixel(g_.x + 860, g_.y + 600), kQuadrants[3]));
}

// The exact lines, moves included: while the left button is held nothing is sent, so the
// customer's pointer does not hover along the drag path before the drag itself.
TEST_F(Viewer, PointerBecomesMoveClickDragRightAndScrollLines) {
    open(true);
    // Frame: x from 0 to 1160, y from 18.75 to 671.25 in the window.
    act(at(580, 345));
    EXPECT_EQ(next_line(), "move 32767 32767");
    act({"click", "1"});
    EXPECT_EQ(next_line(), "click 32767 32767");

    act(at(100, 345));
    EXPECT_EQ(next_line(), "move 5649 32767");
    act({"mousedown", "1"});
    act(at(350, 345));
    act(at(600, 345));
    act({"mouseup", "1"});
    EXPECT_EQ(next_line(), "drag 5649 32767 33897 32767");

    act(at(580, 345));
    EXPECT_EQ(next_line(), "move 32767 32767");
    act({"mousedown", "1"});
    act(at(582, 346));  // a little slip is still a click, at the release point
    act({"mouseup", "1"});
    EXPECT_EQ(next_line(), "click 32880 32867");

    act({"click", "3"});
    EXPECT_EQ(next_line(), "right 32880 32867");
    act({"click", "4"});
    EXPECT_EQ(next_line(), "up 32880 32867");
    act({"click", "5"});
    EXPECT_EQ(next_line(), "down 32880 32867");

    // Pressed on the frame, released in the black band (or the reverse): nothing.
    act(at(580, 345));
    EXPECT_EQ(next_line(), "move 32767 32767");
    act({"mousedown", "1"});
    act(at(580, 5));
    act({"mouseup", "1"});
    act({"click", "4"});  // the black band scrolls nothing either, and moves in it send nothing
    act(at(600, 8));
    act({"mousedown", "1"});
    act(at(580, 345));
    act({"mouseup", "1"});
    act(at(290, 180));
    EXPECT_EQ(next_line(), "move 16383 16195");
    act({"click", "1"});
    EXPECT_EQ(next_line(), "click 16383 16195");
    expect_nothing_else(8);
}

TEST_F(Viewer, KeysBecomeShortcutKeyAndTextLines) {
    open(true);
    struct Case {
        const char* keys;
        const char* line;  // nullptr: nothing
    } cases[] = {
        {"ctrl+c", "shortcut primary 67"},
        {"ctrl+shift+z", "shortcut primary 89"},
        {"ctrl+shift+c", nullptr},
        {"ctrl+alt+c", nullptr},
        {"ctrl+q", nullptr},
        {"shift+Tab", "shortcut shift 9"},
        {"Tab", "key Tab"},
        {"shift+a", "text A"},
        {"shift+Left", "shortcut shift 37"},
        {"alt+Left", "shortcut primary 37"},
        {"alt+shift+Right", "shortcut both 39"},
        {"ctrl+shift+Up", "shortcut both 38"},
        {"Left", "key ArrowLeft"},
        {"KP_Enter", "key Enter"},
        {"Return", "key Enter"},
        {"Delete", "key Delete"},
        {"BackSpace", "key Backspace"},
        {"Escape", "key Escape"},
        {"space", "text  "},
        {"F1", nullptr},
        // Super is a primary modifier like Control.
        {"super+c", "shortcut primary 67"},
        {"super+v", "shortcut primary 86"},
        {"super+shift+z", "shortcut primary 89"},
        {"super+q", nullptr},
        {"super+a", "shortcut primary 65"},
        {"super+Return", nullptr},
        // Dead keys and compose sequences give the composed character, one text line.
        {"dead_acute a", "text á"},
        {"dead_grave e", "text è"},
        {"dead_diaeresis u", "text ü"},
        {"dead_circumflex o", "text ô"},
        {"dead_tilde n", "text ñ"},
        {"Multi_key apostrophe e", "text é"},
        {"Multi_key o e", "text œ"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> keys = {"key"};
        for (const auto& k : split_words(c.keys)) keys.emplace_back(k);
        act(keys);
        if (c.line) {
            EXPECT_EQ(next_line(), c.line) << c.keys;
        } else {
            // Nothing for this one: the next key's line comes first.
            act({"key", "x"});
            EXPECT_EQ(next_line(), "text x") << c.keys;
        }
    }
    act({"type", "é"});
    EXPECT_EQ(next_line(), "text é");
    act({"key", "F12"});
    EXPECT_EQ(p_->ended(), 0);
}

// An unmapped (minimised) viewer draws nothing, but each decoded frame is still acknowledged;
// mapped again, it shows the latest frame.
TEST_F(Viewer, AcknowledgesFramesWhileUnmapped) {
    open(true);
    act({"windowunmap", "--sync", std::to_string(wid_)});
    const auto square = quadrant_jpeg(900, 900);
    for (int frame = 8; frame < 11; ++frame) {
        ASSERT_TRUE(
            send_frame(*p_, std::to_string(frame) + " " + std::to_string(square.size()), square));
        EXPECT_EQ(next_line(), "A " + std::to_string(frame));
    }
    act({"windowmap", "--sync", std::to_string(wid_)});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(near(screen_pixel(g_.x + 100, g_.y + 345), {0, 0, 0}));
    EXPECT_TRUE(near(screen_pixel(g_.x + 300, g_.y + 100), kQuadrants[0]));
    // Drawn and acknowledged as before once it is back.
    expect_nothing_else(11);
    EXPECT_TRUE(near(screen_pixel(g_.x + 870, g_.y + 510), kQuadrants[3]));
}

TEST_F(Viewer, ViewOnlySendsNothingButF12AndClosingStillEnd) {
    open(false);
    act(at(580, 345));
    act({"click", "1"});
    act({"click", "3"});
    act({"click", "4"});
    act({"key", "ctrl+c", "shift+Tab", "Return", "a"});
    std::this_thread::sleep_for(300ms);
    const auto jpeg = quadrant_jpeg(1600, 900);
    ASSERT_TRUE(send_frame(*p_, "8 " + std::to_string(jpeg.size()), jpeg));
    auto l = p_->line();
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, "A 8");  // the only line
    act({"key", "F12"});
    EXPECT_TRUE(p_->silent_to_the_end());
    EXPECT_EQ(p_->ended(), 0);

    open(false);
    close_window(wid_);
    EXPECT_TRUE(p_->silent_to_the_end());
    EXPECT_EQ(p_->ended(), 0);
}

TEST_F(Viewer, BadRecordsEndItSilently) {
    signal(SIGPIPE, SIG_IGN);
    const auto wide = quadrant_jpeg(2049, 10);
    const auto good = quadrant_jpeg(64, 64);
    const std::string good_bytes(good.begin(), good.end());
    struct Case {
        const char* what;
        std::string input;
        bool close_after;  // close standard input after writing
    } cases[] = {
        {"2049 pixels wide",
         "1 " + std::to_string(wide.size()) + "\n" + std::string(wide.begin(), wide.end()), false},
        {"three pieces", "7 1234 x\n", false},
        {"one piece", "7\n", false},
        {"two blanks", "7  " + std::to_string(good.size()) + "\n" + good_bytes, false},
        {"zero length", "7 0\n", false},
        {"over 900000 bytes", "7 900001\n", false},
        {"not a picture", "7 5\nhello", false},
        {"short body", "7 " + std::to_string(good.size()) + "\n" + good_bytes.substr(0, 30), true},
        {"end of input", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = start_helper({"viewer", "manual"});
        ASSERT_TRUE(p);
        ASSERT_NE(window(0, "Quorvane · Desktop remoto"), 0u);
        write_all(p->child.in.get(), c.input);
        if (c.close_after) p->child.in.reset();
        EXPECT_TRUE(p->silent_to_the_end());
        EXPECT_EQ(p->ended(), 0);
    }
}

}  // namespace
}  // namespace qv
