// Desktop sharing's capture side on a real Wayland desktop (sway headless, two outputs). With the
// real desktop portal (WaylandRealPortal): the requests, the choice of the output and the
// picture where the portal can stream. With the portal's stand-in (portal_double.cpp: the real
// portal cannot stream on a compositor without a render node) streaming a known picture
// through the real PipeWire server as HEADLESS-1 (WaylandCapture): the picture arrives in the
// frames with the right monitor id, the helper's consent alert and status window run on GTK's
// Wayland backend, a closed chooser ends it silently, the stream's damage (or, without damage,
// new buffers) tells an idle screen from a changed one, and a helper without WAYLAND_DISPLAY
// captures an X display instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "QVScreen/src/host_wayland.h"
#include "QVScreen/src/jpeg.h"
#include "QVScreen/src/watch.h"
#include "common/child.h"
#include "common/clock.h"
#include "common/lines.h"
#include "core/src/input/input.h"
#include "tests/fixtures/line_process.h"
#include "tests/fixtures/xvfb.h"
#include "tests/qvscreen/known_picture.h"
#include "tests/wayland/desktop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The consent alert, as a sway criteria regex.
const std::string kConsentTitle = "^Quorvane · Richiesta del tecnico$";
using screen_helper::Decoder;
using screen_helper::Picture;

const std::string kHelper = std::string(QV_BUILD_DIR) + "/Quorvane.app/Contents/MacOS/QVScreen";

using test::kQuadrants;
using test::near;
using test::Rgb;
using test::to_string;

Rgb pixel(const unsigned char* data, int stride, int x, int y) {
    const unsigned char* px = data + static_cast<size_t>(y) * stride + x * 4;
    return {px[2], px[1], px[0]};
}

// A helper under test, with its frame records read whole.
struct Proc : test::LineProcess {
    std::optional<std::vector<unsigned char>> frame() {
        auto l = line();
        if (!l || l->rfind("J ", 0) != 0) return std::nullopt;
        const size_t len = std::stoul(l->substr(2));
        if (len == 0 || len > 900000) return std::nullopt;
        std::vector<unsigned char> jpeg(len);
        if (!out->read_exact(std::as_writable_bytes(std::span(jpeg)), Clock::now() + 10s)) {
            return std::nullopt;
        }
        return jpeg;
    }
};

class WaylandCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::in_wayland_desktop()) << "run through tests/wayland/session.sh";
        for (const auto& m : test::wayland_monitors()) {
            if (m.name == "HEADLESS-1") left_ = m;
        }
        ASSERT_EQ(left_.width, 1280);
        // The pointer goes to the other output, off the shared picture.
        ASSERT_TRUE(input::platform::targeted(*input::parse("move 32768 32768"),
                                              wayland::monitor_id("HEADLESS-2")));
    }

    // The portal's stand-in, with its options; waits until it owns the portal's name.
    void start_portal(std::vector<std::string> options = {}) {
        options.insert(options.begin(), QV_BUILD_DIR "/tests/wayland/wayland_portal_double");
        ChildOptions o;
        o.err = Stream::null;
        auto c = spawn(options, o);
        ASSERT_TRUE(c);
        portal_ = std::make_unique<Proc>();
        portal_->child = std::move(*c);
        portal_->out = std::make_unique<LineReader>(portal_->child.out.get());
        auto ready = portal_->line();
        ASSERT_TRUE(ready && *ready == "ready");
    }

    // The whole picture becomes one colour.
    void paint(Rgb c) {
        const std::string line = "colour " + std::to_string(c.r) + " " + std::to_string(c.g) + " " +
                                 std::to_string(c.b) + "\n";
        ASSERT_EQ(::write(portal_->child.in.get(), line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
    }

    std::unique_ptr<Proc> start_helper(std::vector<std::string> args) {
        args.insert(args.begin(), kHelper);
        ChildOptions o;
        o.err = Stream::null;
        o.env = {{"NO_AT_BRIDGE", "1"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
        auto c = spawn(args, o);
        EXPECT_TRUE(c);
        if (!c) return nullptr;
        auto p = std::make_unique<Proc>();
        p->child = std::move(*c);
        p->out = std::make_unique<LineReader>(p->child.out.get());
        return p;
    }

    // True once a window of this title (a sway criteria regex) is shown; it then has the focus.
    bool window(const std::string& title) {
        std::string out;
        for (auto deadline = now() + 10s; now() < deadline;) {
            out.clear();
            if (test::run_program({"/usr/bin/swaymsg", "[title=\"" + title + "\"] focus"}, &out) &&
                out.find("\"success\": true") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Keys through the product's own Wayland input backend, to the focused window.
    void keys(const std::vector<std::string>& lines) {
        for (const auto& l : lines) {
            auto a = input::peer_action(l);
            ASSERT_TRUE(a) << l;
            ASSERT_TRUE(input::platform::targeted(*a, left_.id)) << l;
        }
    }

    wayland::Monitor left_;
    std::unique_ptr<Proc> portal_;
};

void expect_quadrants(const unsigned char* data, int stride, int w, int h, int tolerance) {
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
            const int x = w / 4 + qx * w / 2, y = h / 4 + qy * h / 2;
            const Rgb got = pixel(data, stride, x, y);
            EXPECT_TRUE(near(got, kQuadrants[qy * 2 + qx], tolerance))
                << "at " << x << "," << y << ": " << to_string(got);
        }
    }
}

TEST_F(WaylandCapture, HostStreamsThePortalsMonitor) {
    start_portal();
    // A window of the customer's with the keyboard focus, which the status window leaves it.
    test::WaylandRecorder customer;
    ASSERT_TRUE(customer.start("qv-customer", "HEADLESS-1", false));
    auto p = start_helper({"host", "manual"});
    ASSERT_TRUE(p);
    // The consent alert, on GTK's Wayland backend: Tab from "Rifiuta" to "Consenti controllo".
    ASSERT_TRUE(window(kConsentTitle));
    keys({"key Tab", "text  "});

    auto ready = p->line(20s);
    ASSERT_TRUE(ready) << ready.error().message();
    EXPECT_EQ(*ready, "READY " + std::to_string(wayland::monitor_id("HEADLESS-1")));
    Decoder dec;
    for (int i = 0; i < 3; ++i) {
        auto f = p->frame();  // later frames come without another "READY"
        ASSERT_TRUE(f) << "frame " << i;
        auto pic = dec.decode(*f);
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->width, 1280);
        EXPECT_EQ(pic->height, 720);
        expect_quadrants(pic->pixels.data(), pic->stride, pic->width, pic->height, 40);
    }
    // The status window, an overlay that does not take the keyboard: keys still reach the
    // customer's window.
    customer.settle();
    keys({"text ok"});
    std::vector<std::string> got;
    while (got.size() < 2) {
        auto line = customer.next();
        if (!line) break;
        if (line->rfind("key ", 0) == 0) got.push_back(*line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"key 6f 6f 0", "key 6b 6b 0"}));
    // Its Stop button, 370 by 42 at 20 pixels from the left and 60 from the bottom of
    // HEADLESS-1, ends the helper without another word.
    const uint16_t x = static_cast<uint16_t>((20 + 185) * 65535 / 1279);
    const uint16_t y = static_cast<uint16_t>((720 - 60 - 21) * 65535 / 719);
    ASSERT_TRUE(input::platform::targeted(
        *input::parse("click " + std::to_string(x) + " " + std::to_string(y)), left_.id));
    for (int i = 0; i < 30; ++i) {
        auto l = p->line(2s);
        if (!l) break;
        ASSERT_EQ(l->rfind("J ", 0), 0u) << *l;
        std::vector<unsigned char> skip(std::stoul(l->substr(2)));
        ASSERT_TRUE(p->out->read_exact(std::as_writable_bytes(std::span(skip)), Clock::now() + 5s));
    }
    EXPECT_EQ(p->ended(), 0);
}

// Closing standard input ends a sharing helper, and so does the system closing the portal's
// session (its own stop of the share).
TEST_F(WaylandCapture, HostEndsWhenStandardInputOrThePortalSessionCloses) {
    for (bool system : {false, true}) {
        SCOPED_TRACE(system ? "the system closes the session" : "standard input closes");
        start_portal();
        auto p = start_helper({"host", "view"});
        ASSERT_TRUE(p);
        ASSERT_TRUE(window(kConsentTitle));
        keys({"key Tab", "text  "});
        auto ready = p->line(20s);
        ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0);
        ASSERT_TRUE(p->frame());
        if (system) {
            const std::string close = "close\n";
            ASSERT_EQ(::write(portal_->child.in.get(), close.data(), close.size()),
                      static_cast<ssize_t>(close.size()));
        } else {
            p->child.in.reset();
        }
        EXPECT_EQ(p->ended(10s), 0);
        portal_.reset();
    }
}

TEST_F(WaylandCapture, HostEndsSilentlyOnRefusalAndOnAClosedChooser) {
    start_portal({"--cancel"});
    for (bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "Rifiuta" : "chooser closed");
        auto p = start_helper({"host", "view"});
        ASSERT_TRUE(p);
        ASSERT_TRUE(window(kConsentTitle));
        if (refuse) {
            keys({"key Enter"});  // the default answer, "Rifiuta"
        } else {
            keys({"key Tab", "text  "});
        }
        EXPECT_TRUE(p->silent_to_the_end());
        EXPECT_EQ(p->ended(), 0);
    }
    // Only the second one reached the chooser.
    auto started = portal_->line(1s);
    EXPECT_FALSE(started) << *started;
}

// Without a portal on the bus the share cannot start: "ERROR".
TEST_F(WaylandCapture, HostWithoutAPortalSaysError) {
    auto p = start_helper({"host", "view"});
    ASSERT_TRUE(p);
    ASSERT_TRUE(window(kConsentTitle));
    keys({"key Tab", "text  "});
    auto line = p->line();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "ERROR");
    EXPECT_TRUE(p->silent_to_the_end());
    EXPECT_EQ(p->ended(), 0);
}

// The backend follows the helper's own environment: without WAYLAND_DISPLAY (and with an X
// display) the same helper, inside the Wayland desktop, shows its consent alert on X, shares the
// X screen's only monitor without a picker and captures it through X11, never asking the portal.
TEST_F(WaylandCapture, HostWithoutWaylandDisplayCapturesX11) {
    start_portal();
    test::Xvfb x;
    ASSERT_TRUE(x.start(800, 600));
    ChildOptions o;
    o.err = Stream::null;
    o.env = x.gui_env();
    o.env.insert(o.env.end(), {{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", ""}});
    auto c = spawn({kHelper, "host", "view"}, o);
    ASSERT_TRUE(c);
    Proc p;
    p.child = std::move(*c);
    p.out = std::make_unique<LineReader>(p.child.out.get());
    // xdotool on the X display: the consent alert ("Tab" to the second button).
    auto answer = [&](std::vector<std::string> search, std::vector<std::string> keys) {
        search.insert(search.begin(), {"/usr/bin/xdotool", "search", "--sync", "--onlyvisible"});
        auto found = x.run(search, 10s);
        ASSERT_TRUE(found.ok() && !found.out.empty()) << search.back();
        const std::string wid = found.out.substr(0, found.out.find('\n'));
        ASSERT_TRUE(x.run({"/usr/bin/xdotool", "windowfocus", "--sync", wid}).ok());
        keys.insert(keys.begin(), {"/usr/bin/xdotool", "key"});
        ASSERT_TRUE(x.run(keys).ok());
    };
    answer({"--pid", std::to_string(p.child.pid)}, {"Tab", "space"});
    auto ready = p.line(20s);
    ASSERT_TRUE(ready) << ready.error().message();
    ASSERT_EQ(ready->rfind("READY ", 0), 0u) << *ready;
    EXPECT_NE(*ready, "READY " + std::to_string(left_.id));
    auto f = p.frame();
    ASSERT_TRUE(f);
    auto pic = Decoder().decode(*f);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 800);
    EXPECT_EQ(pic->height, 600);
    EXPECT_TRUE(near(pixel(pic->pixels.data(), pic->stride, 400, 300), {0, 0, 0}, 8));
    // The portal never heard of it.
    auto started = portal_->line(500ms);
    EXPECT_FALSE(started) << *started;
    p.child.in.reset();
    EXPECT_EQ(p.ended(), 0);
}

// The capture backend alone: the portal's stream, its picture, and an unchanged screen told as
// such so that nothing is encoded again, with damage regions and without.
TEST_F(WaylandCapture, StreamTellsAnIdleScreenFromAChangedOne) {
    for (bool damage : {true, false}) {
        SCOPED_TRACE(damage ? "damage regions" : "no damage regions");
        start_portal(damage ? std::vector<std::string>{} : std::vector<std::string>{"--no-damage"});
        auto share = screen_helper::open_wayland_share(false);
        ASSERT_EQ(share.end, screen_helper::WaylandShare::End::shared);
        EXPECT_EQ(share.display_id, left_.id);
        auto& c = *share.capturer;
        EXPECT_EQ(c.source_size(), (screen_helper::Size{1280, 720}));
        EXPECT_EQ(c.output_size(), (screen_helper::Size{1280, 720}));
        auto changes = [&] {
            for (auto deadline = now() + 5s; now() < deadline;) {
                if (c.changed()) return true;
                std::this_thread::sleep_for(20ms);
            }
            return false;
        };
        ASSERT_TRUE(changes()) << "no frame came";
        auto pic = c.grab();
        ASSERT_TRUE(pic);
        expect_quadrants(pic->data, pic->stride, pic->width, pic->height, 4);

        std::this_thread::sleep_for(500ms);  // five more buffers with damage, none without
        EXPECT_FALSE(c.changed()) << "a still screen counted as changed";
        paint({0, 255, 255});
        ASSERT_TRUE(changes());
        pic = c.grab();
        ASSERT_TRUE(pic);
        EXPECT_TRUE(near(pixel(pic->data, pic->stride, 100, 100), {0, 255, 255}, 4));
        EXPECT_FALSE(c.changed());
        portal_.reset();
    }
}

// The technician's viewer on GTK's Wayland backend: a frame is shown and acknowledged, a click
// on its middle and keys become input lines.
TEST_F(WaylandCapture, ViewerShowsFramesAndTurnsInputIntoLines) {
    auto p = start_helper({"viewer", "manual"});
    ASSERT_TRUE(p);
    ASSERT_TRUE(window("^Quorvane · Desktop remoto$"));
    ASSERT_TRUE(test::swaymsg("[title=\"^Quorvane · Desktop remoto$\"] fullscreen enable"));
    std::this_thread::sleep_for(300ms);
    // A flat 1600 by 900 frame (the proportions of the output, so it fills the window).
    Picture flat;
    flat.width = 1600;
    flat.height = 900;
    flat.stride = 1600 * 4;
    flat.pixels.assign(static_cast<size_t>(flat.stride) * flat.height, 0x80);
    screen_helper::Encoder enc;
    auto jpeg = enc.encode(flat.pixels.data(), flat.width, flat.stride, flat.height);
    ASSERT_TRUE(jpeg);
    const std::string record =
        "7 " + std::to_string(jpeg->size()) + "\n" + std::string(jpeg->begin(), jpeg->end());
    ASSERT_EQ(::write(p->child.in.get(), record.data(), record.size()),
              static_cast<ssize_t>(record.size()));
    auto ack = p->line();
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, "A 7");
    // The next line that is not a pointer move.
    auto next = [&]() -> std::string {
        for (;;) {
            auto l = p->line(5s);
            if (!l) return "<" + l.error().message() + ">";
            if (l->rfind("move ", 0) != 0) return *l;
        }
    };
    keys({"click 32768 32768"});
    const std::string click = next();
    ASSERT_EQ(click.rfind("click ", 0), 0u) << click;
    const auto space = click.find(' ', 6);
    const long x = std::stol(click.substr(6, space - 6)), y = std::stol(click.substr(space + 1));
    EXPECT_NEAR(x, 32768, 100) << click;
    EXPECT_NEAR(y, 32768, 100) << click;
    keys({"key Enter"});
    EXPECT_EQ(next(), "key Enter");
    keys({"text é"});
    EXPECT_EQ(next(), "text é");
    keys({"shortcut primary 67"});
    EXPECT_EQ(next(), "shortcut primary 67");
}

// The real desktop portal with its wlroots backend, set to share HEADLESS-1 without asking,
// and a known picture drawn on that output by swaybg. The helper's requests must reach the
// backend and choose the output; then either the picture arrives in the frames, or the
// backend refused to start the stream and the helper says "ERROR". xdg-desktop-portal-wlr 0.7
// refuses every stream of a compositor whose screen copy offers no DMA-BUF format, which is
// sway on its software renderer, as on a machine without a DRM render node; only that refusal
// is accepted in place of the frames (run without QV_WAYLAND_PORTAL=none).
class WaylandRealPortal : public WaylandCapture {
  protected:
    void SetUp() override {
        WaylandCapture::SetUp();
        ASSERT_TRUE(portal_log().find("providing portal org.freedesktop.portal.ScreenCast") !=
                    std::string::npos)
            << "the real portal does not run here";
        dir_ = std::string(std::getenv("HOME")) + "/picture.XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir_.data()));
    }
    void TearDown() override {
        background_.reset();
        if (!dir_.empty()) test::run_program({"/bin/rm", "-rf", dir_});
    }

    static std::string read_log(const char* name) {
        std::ifstream in(std::string(std::getenv("QV_WAYLAND_LOG")) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string portal_log() { return read_log("portal.log"); }
    static std::string backend_log() { return read_log("portal-wlr.log"); }

    // The colour at (x, y) of HEADLESS-1 as the compositor shows it (grim, screen copy).
    static std::optional<Rgb> on_screen(int x, int y) {
        std::string ppm;
        if (!test::run_program({"/usr/bin/grim", "-o", "HEADLESS-1", "-t", "ppm", "-"}, &ppm)) {
            return std::nullopt;
        }
        // "P6\n1280 720\n255\n" and the rows, three bytes a pixel.
        size_t at = 0;
        for (int fields = 0; fields < 4 && at != std::string::npos; ++fields) {
            at = ppm.find_first_of(" \n", at + 1);
        }
        if (at == std::string::npos) return std::nullopt;
        const size_t px = at + 1 + (static_cast<size_t>(y) * 1280 + x) * 3;
        if (ppm.size() < px + 3) return std::nullopt;
        auto byte = [&](size_t i) { return static_cast<unsigned char>(ppm[i]); };
        return Rgb{byte(px), byte(px + 1), byte(px + 2)};
    }

    // The known picture as HEADLESS-1's background, shown once the compositor draws it.
    void draw_quadrants() {
        const std::string png = dir_ + "/quadrants.png";
        ASSERT_TRUE(test::run_program({"/usr/bin/convert", "(", "-size", "640x360",
                                       "xc:rgb(230,30,30)", "xc:rgb(30,200,30)", "+append", ")",
                                       "(", "-size", "640x360", "xc:rgb(30,30,230)",
                                       "xc:rgb(240,240,240)", "+append", ")", "-append", png}));
        ChildOptions o;
        o.in = Stream::null;
        o.out = Stream::null;
        o.err = Stream::null;
        auto c = spawn({"/usr/bin/swaybg", "-o", "HEADLESS-1", "-i", png, "-m", "stretch"}, o);
        ASSERT_TRUE(c);
        background_ = std::make_unique<Proc>();
        background_->child = std::move(*c);
        for (auto deadline = now() + 10s; now() < deadline;) {
            auto top_left = on_screen(320, 180), bottom_right = on_screen(960, 540);
            if (top_left && near(*top_left, kQuadrants[0], 4) && bottom_right &&
                near(*bottom_right, kQuadrants[3], 4)) {
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "swaybg did not draw the picture";
    }

    std::string dir_;
    std::unique_ptr<Proc> background_;
};

TEST_F(WaylandRealPortal, SharesTheConfiguredOutputOrSaysWhyNot) {
    draw_quadrants();
    auto p = start_helper({"host", "view"});
    ASSERT_TRUE(p);
    ASSERT_TRUE(window(kConsentTitle));
    keys({"key Tab", "text  "});
    auto first = p->line(20s);
    ASSERT_TRUE(first) << first.error().message();

    // The requests reached the backend: a monitor source with the pointer drawn in, for as long
    // as the helper runs, and the configured output chosen without asking.
    const std::string log = backend_log();
    for (const char* said :
         {"select sources: found matching session", "option types:1", "option cursor_mode:2",
          "option persist_mode:1", "wlroots: output: HEADLESS-1", "start method invoked"}) {
        EXPECT_NE(log.find(said), std::string::npos) << said;
    }

    if (*first == "ERROR") {
        ASSERT_NE(log.find("unable to receive a valid format from wlr_screencopy"),
                  std::string::npos)
            << "the portal refused the stream for another reason";
        EXPECT_TRUE(p->silent_to_the_end());
        EXPECT_EQ(p->ended(), 0);
        GTEST_SKIP() << "frames not compared: xdg-desktop-portal-wlr starts no stream on a "
                        "compositor without DMA-BUF screen copy (no DRM render node here)";
    }
    EXPECT_EQ(*first, "READY " + std::to_string(wayland::monitor_id("HEADLESS-1")));
    Decoder dec;
    for (int i = 0; i < 3; ++i) {
        auto f = p->frame();
        ASSERT_TRUE(f) << "frame " << i;
        auto pic = dec.decode(*f);
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->width, 1280);
        EXPECT_EQ(pic->height, 720);
        expect_quadrants(pic->pixels.data(), pic->stride, pic->width, pic->height, 40);
    }
    p->child.in.reset();
    EXPECT_EQ(p->ended(), 0);
}

}  // namespace
}  // namespace qv
