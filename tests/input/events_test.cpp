// Event synthesis on a private Xvfb, observed by the recorder fixture: where pointer actions land
// on one and on two monitors, which characters text delivers, which modifiers chords carry, the
// shape of a drag, and that nothing is posted without a trusted display.

// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// clang-format on
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/src/input/events_x11.h"
#include "core/src/input/input.h"
#include "core/src/input/session_x11.h"
#include "tests/fixtures/bytes.h"
#include "tests/input/recorded.h"
#include "tests/input/xserver.h"

namespace qv {
namespace {

using qv::test::MonitorLayout;
using qv::test::Recorder;
using qv::test::XServer;

using test::action;
using test::words;

// A pointer line without its state field: "press 1 10 20".
std::string without_state(const std::string& line) {
    auto w = words(line);
    if (w.size() > 1) w.pop_back();
    std::string out;
    for (auto& s : w) out += (out.empty() ? "" : " ") + s;
    return out;
}

std::string hex(unsigned long v) {
    std::ostringstream o;
    o << std::hex << v;
    return o.str();
}

class Events : public ::testing::Test {
  protected:
    void start(int width, int height, const std::vector<MonitorLayout>& monitors = {}) {
        ASSERT_TRUE(server_.start(width, height, monitors));
        server_.make_session_display();
        ASSERT_TRUE(recorder_.start(server_.name()));
    }

    // The next `n` pointer lines, without their state field.
    std::vector<std::string> pointer_lines(size_t n) {
        std::vector<std::string> out;
        while (out.size() < n) {
            auto line = recorder_.next();
            if (!line) break;
            out.push_back(without_state(*line));
        }
        return out;
    }

    // Key lines of one complete press: from the first press until every pressed key is released.
    std::vector<std::string> key_lines() {
        std::vector<std::string> out;
        int down = 0, up = 0;
        while (down == 0 || up < down) {
            auto line = recorder_.next();
            if (!line) break;
            bool press = line->rfind("key ", 0) == 0;
            if (!press && down == 0) continue;  // a release of an earlier action
            out.push_back(*line);
            (press ? down : up)++;
        }
        return out;
    }

    uint32_t monitor_id(const std::string& name) {
        for (const auto& m : server_.monitors()) {
            if (m.name == name) return m.id;
        }
        ADD_FAILURE() << "no monitor " << name;
        return 0;
    }

    XServer server_;
    Recorder recorder_;
};

struct PointerCase {
    std::string line;
    std::vector<std::string> want;
};

// Screen 1000×700: 65535 is the last pixel (999, 699), and pixel positions round to the nearest
// (32768 → 499.51 → 500, 16384 → 174.75 → 175).
const std::vector<PointerCase> kOneMonitor = {
    {"move 65535 0", {"motion 999 0"}},
    {"click 0 0", {"motion 0 0", "press 1 0 0", "release 1 0 0"}},
    {"right 32768 16384", {"motion 500 175", "press 3 500 175", "release 3 500 175"}},
    {"up 65535 65535", {"motion 999 699", "press 4 999 699", "release 4 999 699"}},
    {"down 1 1", {"motion 0 0", "press 5 0 0", "release 5 0 0"}},
};

TEST_F(Events, PointerOnOneMonitorThroughBothEntries) {
    start(1000, 700);
    uint32_t only = server_.monitors().at(0).id;
    for (bool use_desktop : {true, false}) {
        for (const auto& c : kOneMonitor) {
            bool ok = use_desktop ? input::platform::desktop(action(c.line))
                                  : input::platform::targeted(action(c.line), only);
            EXPECT_TRUE(ok) << c.line;
            EXPECT_EQ(pointer_lines(c.want.size()), c.want) << c.line << " desktop " << use_desktop;
        }
    }
}

TEST_F(Events, TwoMonitorsRefuseDesktopAndTargetEither) {
    start(2000, 600, {{"LEFT", 0, 0, 1200, 600}, {"RIGHT", 1200, 0, 800, 500}});
    uint32_t left = monitor_id("LEFT"), right = monitor_id("RIGHT");
    ASSERT_NE(left, right);

    EXPECT_FALSE(input::platform::desktop(action("click 100 100")));
    EXPECT_FALSE(input::platform::desktop(action("text a")));
    EXPECT_FALSE(input::platform::targeted(action("click 100 100"), 0));
    EXPECT_FALSE(input::platform::targeted(action("click 100 100"), left ^ right ^ 0x5A5A));

    struct Targeted {
        uint32_t monitor;
        PointerCase c;
    };
    // The refused calls above posted nothing: the first event seen is the first accepted one.
    const std::vector<Targeted> cases = {
        {left,
         {"click 65535 65535", {"motion 1199 599", "press 1 1199 599", "release 1 1199 599"}}},
        {right, {"click 0 0", {"motion 1200 0", "press 1 1200 0", "release 1 1200 0"}}},
        {right, {"move 65535 65535", {"motion 1999 499"}}},
        {right,
         {"right 32768 32768", {"motion 1600 250", "press 3 1600 250", "release 3 1600 250"}}},
        {left, {"up 0 65535", {"motion 0 599", "press 4 0 599", "release 4 0 599"}}},
    };
    for (const auto& t : cases) {
        EXPECT_TRUE(input::platform::targeted(action(t.c.line), t.monitor)) << t.c.line;
        EXPECT_EQ(pointer_lines(t.c.want.size()), t.c.want) << t.c.line;
    }
}

// The drag is a motion to the start, the press, 13 intermediate motions, the motion to the end
// and the release, all at the points start + (end − start) × t ÷ 14, here on the right monitor.
TEST_F(Events, DragPostsFifteenPointsAroundOnePress) {
    start(2000, 600, {{"LEFT", 0, 0, 1200, 600}, {"RIGHT", 1200, 0, 800, 500}});
    ASSERT_TRUE(input::platform::targeted(action("drag 0 0 14000 65535"), monitor_id("RIGHT")));
    std::vector<std::string> want;
    for (int t = 0; t <= 14; ++t) {
        // x: 1000 coordinate units per step on 800 pixels; y: the full 500 rows in 14 steps.
        long x = 1200 + std::lround(799.0 * 1000 * t / 65535), y = std::lround(499.0 * t / 14);
        std::string at = std::to_string(x) + " " + std::to_string(y);
        want.push_back("motion " + at + (t == 0 ? " 0" : " 100"));
        if (t == 0) want.push_back("press 1 " + at + " 0");
        if (t == 14) want.push_back("release 1 " + at + " 100");
    }
    ASSERT_EQ(want[2], "motion 1212 36 100");  // step 1: 1000 units → 12.19 px; 35.6 rows
    std::vector<std::string> got;
    for (size_t i = 0; i < want.size(); ++i) {
        auto line = recorder_.next();
        if (!line) break;
        got.push_back(*line);
    }
    EXPECT_EQ(got, want);
}

// Keysyms of a Unicode character, as X names them.
unsigned long keysym_of(char32_t cp) {
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF) ? cp : 0x01000000u | cp;
}

std::vector<KeySym> keyboard_map(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    int min, max, per;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
    XFree(syms);
    XCloseDisplay(d);
    return out;
}

// The keyboard map once the borrowed keycodes have gone back to `before`, or as it is after
// three seconds.
std::vector<KeySym> map_once_given_back(const std::string& display,
                                        const std::vector<KeySym>& before) {
    auto after = keyboard_map(display);
    for (auto deadline = qv::now() + qv::seconds(3); after != before && qv::now() < deadline;) {
        std::this_thread::sleep_for(qv::milliseconds(10));
        after = keyboard_map(display);
    }
    return after;
}

// Runs a program that types `text` once on `display` and exits: its exit status, or a failure when
// it did not start or end within 20 s (it is then killed).
qv::Result<int> type_once(const std::string& display, const std::string& text) {
    qv::ChildOptions opts;
    opts.in = qv::Stream::null;
    opts.out = qv::Stream::null;
    opts.env = {{"DISPLAY", display}};
    auto child = qv::spawn({QV_BUILD_DIR "/tests/input/input_type_once", text}, opts);
    if (!child) return child.error();
    auto status = qv::wait_until(child->pid, qv::now() + qv::seconds(20));
    if (!status) qv::kill_and_reap(child->pid);
    return status;
}

TEST_F(Events, TextArrivesCharacterByCharacterAndTheMapIsRestored) {
    start(800, 600);
    auto before = keyboard_map(server_.name());
    ASSERT_FALSE(before.empty());

    // More distinct characters outside the keyboard map than Xvfb has spare keycodes, so they
    // take several batches; mixed with characters of the map, shifted and not, and spaces.
    std::u32string many = U"é😀 Aa b!";
    for (char32_t c = U'α'; c <= U'ω'; ++c) many += c;
    many += U"x€𝄞Z";
    for (char32_t c = U'А'; c < U'А' + 20; ++c) many += c;
    many += U"àèìòù😀é";
    // Back to back: the second text reuses the keycode still lent to "é" and borrows others; the
    // long one, twice, needs more keycodes than are free while the first still holds them.
    for (const std::u32string& text : {std::u32string(U"é😀"), std::u32string(U"üéß"), many, many}) {
        std::string utf8 = test::utf8(text);
        ASSERT_TRUE(input::platform::desktop(action("text " + utf8)));
        std::vector<std::string> want, got;
        for (char32_t c : text) want.push_back(hex(keysym_of(c)));
        while (got.size() < want.size()) {
            auto line = recorder_.next();
            if (!line) break;
            auto w = words(*line);
            if (w[0] != "key") continue;
            if (w[1] == hex(XK_Shift_L)) continue;
            got.push_back(w[1]);
        }
        EXPECT_EQ(got, want);
    }
    // Borrowed keycodes go back once their strokes had time to settle.
    EXPECT_EQ(map_once_given_back(server_.name(), before), before);
}

// With every keycode taken, a character off the keyboard map cannot be typed: the whole text
// fails before anything is posted, and texts of the map still work.
TEST_F(Events, TextWithoutSpareKeycodesFailsWholly) {
    start(800, 600);
    Display* d = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(d, nullptr);
    int min, max, per;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    for (int kc = min; kc <= max; ++kc) {
        const KeySym* row = syms + (kc - min) * per;
        if (std::all_of(row, row + per, [](KeySym k) { return k == NoSymbol; })) {
            KeySym taken[2] = {XK_F35, XK_F35};
            XChangeKeyboardMapping(d, kc, 2, taken, 1);
        }
    }
    XFree(syms);
    XSync(d, False);
    XCloseDisplay(d);

    EXPECT_FALSE(input::platform::desktop(action("text ab é")));
    ASSERT_TRUE(input::platform::desktop(action("text c")));
    auto line = recorder_.next();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(words(*line)[1], hex('c'));
}

// A GTK window, whose keyboard map follows the server's through XKB, gets the same characters,
// also from a text that needs more than one batch of borrowed keycodes.
TEST(EventsGtk, TextReachesAGtkWindowIntact) {
    XServer server;
    ASSERT_TRUE(server.start(800, 600));
    server.make_session_display();
    Recorder gtk;
    ASSERT_TRUE(gtk.start(server.name(), "input_gtk_recorder"));

    std::u32string many = U"Perché così? Già più ";
    for (char32_t c = U'α'; c <= U'ω'; ++c) many += c;
    for (char32_t c = U'А'; c < U'А' + 20; ++c) many += c;
    many += U" €😀👍🎉 àèéìòù";
    for (const std::u32string& text : {std::u32string(U"é😀"), many}) {
        ASSERT_TRUE(input::platform::desktop(action("text " + test::utf8(text))));
        std::u32string got;
        while (got.size() < text.size()) {
            auto line = gtk.next();
            if (!line) break;
            auto w = words(*line);
            if (w.size() < 3 || w[0] != "key" || w[2] == "0") continue;  // Shift
            got += static_cast<char32_t>(std::stoul(w[2], nullptr, 16));
        }
        EXPECT_EQ(test::utf8(got), test::utf8(text));
    }
}

// A program that exits right after a text still gives its borrowed keycodes back, at exit.
TEST_F(Events, ExitGivesBorrowedKeycodesBack) {
    start(800, 600);
    auto before = keyboard_map(server_.name());
    ASSERT_FALSE(before.empty());
    auto status = type_once(server_.name(), "ßé");
    ASSERT_TRUE(status && *status == 0);
    EXPECT_EQ(keyboard_map(server_.name()), before);
    std::vector<std::string> got;
    while (got.size() < 2) {
        auto line = recorder_.next();
        if (!line) break;
        auto w = words(*line);
        if (w[0] == "key" && w[2] != hex(XK_Shift_L)) got.push_back(w[1]);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"df", "e9"}));
}

// A program that exits right after typing ends cleanly, every time: the keymap watch's thread is
// done with Xlib before the exit handlers tear Xlib down.
TEST_F(Events, ExitRightAfterTypingEndsCleanly) {
    start(800, 600);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto status = type_once(server_.name(), "é");
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(*status, 0);
    }
}

// Texts from several threads at once: each arrives whole, none interleaved with another, and
// pointer actions in between do not disturb them.
TEST_F(Events, ConcurrentCallersKeepEachTextWhole) {
    start(800, 600);
    constexpr int kThreads = 4, kTexts = 5;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::string> failures;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTexts; ++i) {
                // Thread t types "Ψ" + letters of its own block, so every text is recognisable.
                std::string text = "text \xce\xa8";
                for (int k = 0; k < 3; ++k) {
                    char32_t c = U'А' + t * 8 + k;  // Cyrillic, outside the keyboard map
                    text += static_cast<char>(0xC0 | (c >> 6));
                    text += static_cast<char>(0x80 | (c & 0x3F));
                }
                bool ok = input::platform::desktop(action(text)) &&
                          input::platform::desktop(action("move " + std::to_string(100 * t) + " " +
                                                          std::to_string(100 * i)));
                if (!ok) {
                    std::lock_guard lock(mutex);
                    failures.push_back(text);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " actions failed";

    // Every text is "Ψ" followed by its thread's three letters.
    std::vector<int> texts_of(kThreads);
    int current = -1, position = 0;
    for (int keys = 0; keys < kThreads * kTexts * 4;) {
        auto line = recorder_.next();
        if (!line) break;
        auto w = words(*line);
        if (w[0] != "key" || w[2] == hex(XK_Shift_L)) continue;
        ++keys;
        unsigned long ks = std::stoul(w[1], nullptr, 16);
        if (ks == keysym_of(U'Ψ')) {
            EXPECT_TRUE(current < 0 || position == 3) << "text cut short";
            current = -2;
            position = 0;
            continue;
        }
        long offset = static_cast<long>(ks) - static_cast<long>(keysym_of(U'А'));
        ASSERT_TRUE(offset >= 0 && offset < kThreads * 8) << "unexpected keysym " << w[1];
        if (current == -2) current = static_cast<int>(offset / 8);
        EXPECT_EQ(offset, current * 8 + position) << "characters of two texts mixed";
        if (++position == 3) ++texts_of[current];
    }
    EXPECT_EQ(texts_of, std::vector<int>(kThreads, kTexts));
}

// The characters of the next key presses a recorder reports: the Xlib recorder's keysyms (a lost
// character shows as keysym 0), or the GTK recorder's Unicode characters (`gtk`), in hex and
// without the modifier keys. Stops early on a time-out.
std::vector<std::string> typed(Recorder& recorder, size_t n, bool gtk = false) {
    const std::vector<std::string> modifiers = {hex(XK_Shift_L), hex(XK_Control_L),
                                                hex(XK_Caps_Lock), hex(XK_Num_Lock)};
    std::vector<std::string> out;
    while (out.size() < n) {
        auto line = recorder.next();
        if (!line) break;
        auto w = words(*line);
        if (w.size() < 3 || w[0] != "key") continue;
        if (std::find(modifiers.begin(), modifiers.end(), w[1]) != modifiers.end()) continue;
        if (gtk && w[2] == "0") continue;  // a key that is not a character
        out.push_back(gtk ? w[2] : w[1]);
    }
    return out;
}

std::vector<std::string> keysyms_of(const std::u32string& text) {
    std::vector<std::string> out;
    for (char32_t c : text) out.push_back(hex(keysym_of(c)));
    return out;
}

std::vector<std::string> unicode_of(const std::u32string& text) {
    std::vector<std::string> out;
    for (char32_t c : text) out.push_back(hex(c));
    return out;
}

// The keyboard's locked modifiers, set and read as the customer's own Caps Lock and NumLock keys
// leave them.
class Locks {
  public:
    explicit Locks(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        if (d_) num_ = XkbKeysymToModifiers(d_, XK_Num_Lock);
    }
    ~Locks() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ && num_; }
    unsigned mask(bool caps, bool num) const { return (caps ? LockMask : 0u) | (num ? num_ : 0u); }
    void set(unsigned locked) {
        XkbLockModifiers(d_, XkbUseCoreKbd, mask(true, true), locked);
        XSync(d_, False);
    }
    unsigned get() {
        XkbStateRec state{};
        XkbGetState(d_, XkbUseCoreKbd, &state);
        return state.locked_mods & mask(true, true);
    }

  private:
    Display* d_;
    unsigned num_ = 0;
};

struct LockCase {
    const char* name;
    bool caps, num;
};
const LockCase kLocks[] = {
    {"Caps Lock", true, false}, {"NumLock", false, true}, {"Caps Lock and NumLock", true, true}};

// Whatever the customer's Caps Lock and NumLock, a text arrives as the characters sent (on the
// keyboard map and borrowed alike), a chord carries only its own modifiers, and each lock is as
// it was afterwards.
TEST_F(Events, LocksOnTheKeyboardChangeNothingThatArrives) {
    start(800, 600);
    Locks locks(server_.name());
    ASSERT_TRUE(locks.ok());
    const std::u32string text = U"Hello World é€ 42";
    for (const auto& c : kLocks) {
        const unsigned on = locks.mask(c.caps, c.num);
        locks.set(on);
        ASSERT_TRUE(input::platform::desktop(action("text " + test::utf8(text)))) << c.name;
        EXPECT_EQ(typed(recorder_, text.size()), keysyms_of(text)) << c.name;
        ASSERT_TRUE(input::platform::desktop(action("shortcut primary 67"))) << c.name;
        std::vector<std::string> chord;
        for (const auto& line : key_lines()) {
            auto w = words(line);
            if (w[0] == "key") chord.push_back(w[1] + " " + w[3]);
        }
        EXPECT_EQ(chord, (std::vector<std::string>{hex(XK_Control_L) + " 0",
                                                   hex(XK_c) + " " + hex(ControlMask)}))
            << c.name;
        EXPECT_EQ(locks.get(), on) << c.name << ": the lock is back as the customer left it";
    }
}

TEST(EventsGtk, LocksChangeNothingInAGtkWindow) {
    XServer server;
    ASSERT_TRUE(server.start(800, 600));
    server.make_session_display();
    Recorder gtk;
    ASSERT_TRUE(gtk.start(server.name(), "input_gtk_recorder"));
    Locks locks(server.name());
    ASSERT_TRUE(locks.ok());
    const std::u32string text = U"Hello World é€ 42";
    for (const auto& c : kLocks) {
        locks.set(locks.mask(c.caps, c.num));
        ASSERT_TRUE(input::platform::desktop(action("text " + test::utf8(text)))) << c.name;
        EXPECT_EQ(typed(gtk, text.size(), true), unicode_of(text)) << c.name;
        EXPECT_EQ(locks.get(), locks.mask(c.caps, c.num)) << c.name;
    }
}

// A receiver that reads its events late (stopped while the text is typed and for several times
// the borrowed keycodes' settling time after it) still reads every character, and the keyboard
// map is given back once it has read them.
TEST_F(Events, TextReachesAReceiverThatReadsLate) {
    start(800, 600);
    auto before = keyboard_map(server_.name());
    const std::u32string text = U"text é€ж😀 plain";
    ASSERT_EQ(kill(recorder_.pid(), SIGSTOP), 0);
    bool typed_ok = input::platform::desktop(action("text " + test::utf8(text)));
    std::this_thread::sleep_for(qv::milliseconds(600));
    ASSERT_EQ(kill(recorder_.pid(), SIGCONT), 0);
    ASSERT_TRUE(typed_ok);
    EXPECT_EQ(typed(recorder_, text.size()), keysyms_of(text));
    EXPECT_EQ(map_once_given_back(server_.name(), before), before);
}

TEST(EventsGtk, TextReachesAGtkWindowThatReadsLate) {
    XServer server;
    ASSERT_TRUE(server.start(800, 600));
    server.make_session_display();
    Recorder gtk;
    ASSERT_TRUE(gtk.start(server.name(), "input_gtk_recorder"));
    const std::u32string text = U"text é€ж😀 plain";
    ASSERT_EQ(kill(gtk.pid(), SIGSTOP), 0);
    bool typed_ok = input::platform::desktop(action("text " + test::utf8(text)));
    std::this_thread::sleep_for(qv::milliseconds(600));
    ASSERT_EQ(kill(gtk.pid(), SIGCONT), 0);
    ASSERT_TRUE(typed_ok);
    EXPECT_EQ(typed(gtk, text.size(), true), unicode_of(text));
}

// Four typists at once on a loaded machine whose receiver falls behind (it is stopped for 150 ms
// in every 250), each text with letters of its own, the texts close together and long enough
// that the receiver is still translating the keys of one when the keycodes of the next are lent
// (an Xlib client can lose a map change it learns of then): every character arrives, in its
// text, in order.
TEST_F(Events, ConcurrentTypistsUnderLoadLoseNothing) {
    start(800, 600);
    constexpr int kTypists = 4, kTexts = 8, kLetters = 6;
    // Thread t's text i: "Ψ" and six Cyrillic letters of block t, starting at letter i.
    auto letters = [](int t, int i) {
        std::u32string out = U"Ψ";
        for (int k = 0; k < kLetters; ++k) out += static_cast<char32_t>(U'А' + t * 8 + (i + k) % 8);
        return out;
    };
    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    unsigned hogs = std::max(1u, std::thread::hardware_concurrency());
    auto load_until = qv::now() + qv::seconds(30);
    for (unsigned i = 0; i < hogs; ++i) {
        load.emplace_back([&] {
            std::atomic<unsigned> spin{0};
            while (!done && qv::now() < load_until) spin.fetch_add(1, std::memory_order_relaxed);
        });
    }
    std::thread stutter([&] {
        while (!done && qv::now() < load_until) {
            kill(recorder_.pid(), SIGSTOP);
            std::this_thread::sleep_for(qv::milliseconds(150));
            kill(recorder_.pid(), SIGCONT);
            std::this_thread::sleep_for(qv::milliseconds(100));
        }
    });
    std::vector<std::thread> typists;
    std::atomic<int> failures{0};
    for (int t = 0; t < kTypists; ++t) {
        typists.emplace_back([&, t] {
            for (int i = 0; i < kTexts; ++i) {
                if (!input::platform::desktop(action("text " + test::utf8(letters(t, i)))))
                    ++failures;
                std::this_thread::sleep_for(qv::milliseconds(30 + 5 * t));
            }
        });
    }
    for (auto& th : typists) th.join();
    done = true;
    stutter.join();
    kill(recorder_.pid(), SIGCONT);
    for (auto& th : load) th.join();
    std::vector<std::string> got = typed(recorder_, kTypists * kTexts * (kLetters + 1));
    EXPECT_EQ(failures, 0);

    // The texts arrive whole, one after another; each typist's in its order.
    std::vector<int> next_text(kTypists, 0);
    for (size_t at = 0; at < got.size(); at += kLetters + 1) {
        ASSERT_EQ(got[at], hex(keysym_of(U'Ψ'))) << "at " << at;
        ASSERT_LT(at + kLetters, got.size()) << "text cut short";
        unsigned long first = std::stoul(got[at + 1], nullptr, 16);
        long offset = static_cast<long>(first) - static_cast<long>(keysym_of(U'А'));
        ASSERT_TRUE(offset >= 0 && offset < kTypists * 8) << "unexpected keysym " << got[at + 1];
        int t = static_cast<int>(offset / 8);
        ASSERT_LT(next_text[t], kTexts);
        auto want = keysyms_of(letters(t, next_text[t]++));
        EXPECT_EQ(std::vector<std::string>(got.begin() + at, got.begin() + at + kLetters + 1),
                  want);
    }
    EXPECT_EQ(next_text, std::vector<int>(kTypists, kTexts));
}

// Protocol errors and a lost server fail the connection, never the process.
TEST(EventsConnection, ErrorsAndALostServerFailWithoutEndingTheProcess) {
    XServer server;
    ASSERT_TRUE(server.start(640, 480));
    auto c = input::x11::Connection::open(server.name());
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(c->sync());
    // Keycode 3 is below every keyboard's range: XTest answers BadValue.
    using input::platform::Event;
    EXPECT_TRUE(input::platform::post(c->display(), Event{Event::Type::key_down, 0, 0, 3}));
    EXPECT_FALSE(c->sync());
    EXPECT_TRUE(c->failed());

    auto d = input::x11::Connection::open(server.name());
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->sync()) << "one connection's failure is its own";
    server.stop();
    EXPECT_FALSE(d->sync());
    EXPECT_FALSE(input::platform::post(d->display(), std::nullopt));
}

struct KeyCase {
    std::string line;
    KeySym key;
    std::vector<KeySym> modifiers;  // pressed before the key, in this order
    unsigned state;                 // the key press's modifier state
};

TEST_F(Events, KeysAndChordsCarryTheirModifiers) {
    start(800, 600);
    const std::vector<KeyCase> cases = {
        {"key Backspace", XK_BackSpace, {}, 0},
        {"key Tab", XK_Tab, {}, 0},
        {"key Enter", XK_Return, {}, 0},
        {"key Escape", XK_Escape, {}, 0},
        {"key ArrowLeft", XK_Left, {}, 0},
        {"key ArrowUp", XK_Up, {}, 0},
        {"key ArrowRight", XK_Right, {}, 0},
        {"key ArrowDown", XK_Down, {}, 0},
        {"key Delete", XK_Delete, {}, 0},
        {"shortcut primary 67", XK_c, {XK_Control_L}, ControlMask},
        {"shortcut primary 86", XK_v, {XK_Control_L}, ControlMask},
        {"shortcut primary 90", XK_z, {XK_Control_L}, ControlMask},
        {"shortcut primary 89", XK_z, {XK_Control_L, XK_Shift_L}, ControlMask | ShiftMask},
        {"shortcut primary 37", XK_Left, {XK_Control_L}, ControlMask},
        {"shortcut both 37", XK_Left, {XK_Control_L, XK_Shift_L}, ControlMask | ShiftMask},
        {"shortcut shift 9", XK_Tab, {XK_Shift_L}, ShiftMask},
        {"shortcut shift 40", XK_Down, {XK_Shift_L}, ShiftMask},
        {"key Enter", XK_Return, {}, 0},  // every modifier was released again
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(input::platform::desktop(action(c.line))) << c.line;
        std::vector<std::string> want, got;
        for (KeySym m : c.modifiers) want.push_back(hex(m));
        want.push_back(hex(c.key) + " " + hex(c.state));
        for (const auto& line : key_lines()) {
            auto w = words(line);
            if (w[0] != "key") continue;
            bool modifier = w[2] == hex(XK_Control_L) || w[2] == hex(XK_Shift_L);
            got.push_back(modifier ? w[2] : w[2] + " " + w[3]);
        }
        EXPECT_EQ(got, want) << c.line;
    }
}

const char* const kEveryKind[] = {"move 10 10", "click 10 10", "drag 1 2 3 4",
                                  "text abc é", "key Enter",   "shortcut primary 67"};

TEST(EventsUntrusted, WithoutADisplayEveryActionFails) {
    unsetenv("DISPLAY");
    for (const char* line : kEveryKind) {
        EXPECT_FALSE(input::platform::desktop(action(line))) << line;
        EXPECT_FALSE(input::platform::targeted(action(line), 1)) << line;
    }
    setenv("DISPLAY", ":65000", 1);  // no server there
    EXPECT_FALSE(input::platform::desktop(action("click 1 1")));
}

TEST(EventsUntrusted, DisplayWithoutXTestFails) {
    XServer server;
    ASSERT_TRUE(server.start(640, 480, {}, {"-extension", "XTEST"}));
    server.make_session_display();
    uint32_t only = server.monitors().at(0).id;
    for (const char* line : kEveryKind) {
        EXPECT_FALSE(input::platform::desktop(action(line))) << line;
        EXPECT_FALSE(input::platform::targeted(action(line), only)) << line;
    }
}

TEST_F(Events, WaylandSessionPostsNothing) {
    start(640, 480);
    uint32_t only = server_.monitors().at(0).id;
    const std::vector<std::pair<const char*, const char*>> sessions = {
        {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}};
    for (auto [name, value] : sessions) {
        setenv(name, value, 1);
        for (const char* line : kEveryKind) {
            EXPECT_FALSE(input::platform::desktop(action(line))) << name << " " << line;
            EXPECT_FALSE(input::platform::targeted(action(line), only)) << name << " " << line;
        }
        unsetenv(name);
    }
    // Nothing of the refused actions arrived: the first event is this click's motion.
    ASSERT_TRUE(input::platform::desktop(action("click 65535 65535")));
    EXPECT_EQ(pointer_lines(1), std::vector<std::string>{"motion 639 479"});
}

}  // namespace
}  // namespace qv
