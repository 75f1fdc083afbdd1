// Desktop and keyboard tools of the link benchmark (bench/e2e/links.sh). All times are
// CLOCK_MONOTONIC in nanoseconds, which the namespaces of one machine share.
//   desk show LOG          on the customer's display: a full-screen window with a photo-like
//                          picture (gradients, soft discs and pixel noise), a marker box that
//                          turns from magenta to green and back with every character typed into
//                          the window, a strip that shows the characters typed (non-ASCII ones
//                          as their code point), and, while busy, a terminal-like area that
//                          scrolls one line of text every 30 ms. Standard input takes "still",
//                          "busy", "focus" (the window takes the keyboard focus from then on and
//                          takes it back whenever it loses it) and "release" (it no longer
//                          does); end of file ends it. Appends
//                          "K T CODEPOINT" to LOG for each character received.
//   desk type WINDOW COUNT [GAP_MS [JITTER_MS]]
//                          on the technician's display: finds the marker box in the picture of
//                          WINDOW (the viewer), then COUNT times presses and releases a letter
//                          key with XTest and watches a patch in the middle of the box (read
//                          every 2 ms) until it shows the other colour; prints the time from the
//                          press to that change in milliseconds and both times, or "lost"
//                          after 5 s. Waits GAP_MS (default 150) plus a random part of up to
//                          JITTER_MS (default 170, one capture interval) between keys, so that
//                          the presses fall anywhere in the host's capture interval.
//   desk unicode COUNT SENT
//                          on the technician's display: types COUNT characters that are on no
//                          key (Cyrillic, Greek, CJK, emoji), one key press every 12 ms, through
//                          spare keycodes remapped to their keysyms in batches (one batch per as
//                          many spare keycodes as there are, up to 8, a 30 ms pause after each
//                          remap); writes the code points sent to SENT, one per line.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleep_ms(double ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
}

// The marker's two colours: far from every colour of the picture (whose green stays in 50..170).
constexpr uint32_t kMagenta = 0xff00ff;
constexpr uint32_t kGreen = 0x00ff00;
constexpr int kBoxX = 60, kBoxY = 60, kBoxW = 240, kBoxH = 160;
constexpr int kStripX = 60, kStripY = 240, kStripW = 480, kStripH = 24;
constexpr int kLine = 16;

int distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) {
        d += std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff));
    }
    return d;
}

// ---- desk show ----

int show(const char* log_path) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const int log = ::open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int screen = DefaultScreen(d);
    const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &a);
    XSelectInput(d, win, KeyPressMask | ExposureMask | FocusChangeMask);
    Pixmap back = XCreatePixmap(d, win, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                static_cast<unsigned>(DefaultDepth(d, screen)));
    GC gc = XCreateGC(d, win, 0, nullptr);
    XFontStruct* font = XLoadQueryFont(d, "fixed");
    if (font) XSetFont(d, gc, font->fid);

    // The photo-like picture: two gradients, soft discs and noise, kept away from the marker's
    // colours.
    std::vector<uint32_t> photo(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::mt19937 rng(11);
    struct Disc {
        double x, y, r, dr, dg, db;
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 14; ++i) {
        discs.push_back({static_cast<double>(rng() % w), static_cast<double>(rng() % h),
                         80.0 + rng() % 260, static_cast<double>(rng() % 70) - 35,
                         static_cast<double>(rng() % 40) - 20,
                         static_cast<double>(rng() % 70) - 35});
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double r = 70 + 110.0 * x / w, g = 60 + 70.0 * y / h,
                   b = 110 + 50 * std::sin(x / 140.0) * std::cos(y / 170.0);
            for (const auto& c : discs) {
                const double dx = x - c.x, dy = y - c.y;
                const double f = std::exp(-(dx * dx + dy * dy) / (c.r * c.r));
                r += c.dr * f;
                g += c.dg * f;
                b += c.db * f;
            }
            const int n = static_cast<int>(rng() % 23) - 11;
            auto clamp = [](double v, int lo, int hi) {
                return static_cast<uint32_t>(std::max<double>(lo, std::min<double>(hi, v)));
            };
            photo[static_cast<size_t>(y) * w + x] =
                clamp(r + n, 10, 245) << 16 | clamp(g + n, 50, 170) << 8 | clamp(b + n, 10, 245);
        }
    }
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(photo.data()), static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 32, 0);
    const int term_x = 600, term_y = 40, term_w = w - 640, term_h = (h - 80) / kLine * kLine;
    bool marker = false;
    std::string strip;
    auto draw_marker = [&] {
        XSetForeground(d, gc, marker ? kGreen : kMagenta);
        XFillRectangle(d, back, gc, kBoxX, kBoxY, kBoxW, kBoxH);
        XSetForeground(d, gc, 0x101010);
        XFillRectangle(d, back, gc, kStripX, kStripY, kStripW, kStripH);
        XSetForeground(d, gc, 0xf0f0f0);
        const int keep = kStripW / 6 - 2;
        if (static_cast<int>(strip.size()) > keep) strip.erase(0, strip.size() - keep);
        XDrawString(d, back, gc, kStripX + 4, kStripY + 17, strip.data(),
                    static_cast<int>(strip.size()));
        XCopyArea(d, back, win, gc, kBoxX, kBoxY, kStripW, kStripY + kStripH - kBoxY, kBoxX, kBoxY);
    };
    auto draw_photo = [&] {
        XPutImage(d, back, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
        draw_marker();
        XCopyArea(d, back, win, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
    };
    draw_photo();
    XMapRaised(d, win);
    XSync(d, False);

    // The terminal: random words, one new line at the bottom per tick.
    const char* vocabulary[] = {"make[2]:",
                                "Building",
                                "CXX",
                                "object",
                                "src/core/peer.cpp.o",
                                "Linking",
                                "warning:",
                                "unused",
                                "variable",
                                "[ 42%]",
                                "ok",
                                "test",
                                "passed",
                                "0x7ffd3a",
                                "--",
                                "/usr/lib/x86_64",
                                "done",
                                "tx=1834",
                                "rx=99",
                                "frame",
                                "relay",
                                "session",
                                "note:"};
    long line_no = 0;
    auto scroll = [&] {
        XCopyArea(d, back, back, gc, term_x, term_y + kLine, static_cast<unsigned>(term_w),
                  static_cast<unsigned>(term_h - kLine), term_x, term_y);
        XSetForeground(d, gc, 0x0c0c0c);
        XFillRectangle(d, back, gc, term_x, term_y + term_h - kLine, static_cast<unsigned>(term_w),
                       kLine);
        std::string text = std::to_string(++line_no) + " ";
        while (static_cast<int>(text.size()) * 6 < term_w - 80) {
            text += vocabulary[rng() % (sizeof vocabulary / sizeof *vocabulary)];
            text += ' ';
        }
        XSetForeground(d, gc, line_no % 7 == 0 ? 0xe0c040 : 0xd0d0d0);
        XDrawString(d, back, gc, term_x + 4, term_y + term_h - 4, text.data(),
                    static_cast<int>(text.size()));
        XCopyArea(d, back, win, gc, term_x, term_y, static_cast<unsigned>(term_w),
                  static_cast<unsigned>(term_h), term_x, term_y);
    };

    bool busy = false, focus = false;
    int64_t next_tick = 0;
    std::string command;
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    for (;;) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
            } else if (ev.type == Expose && ev.xexpose.count == 0) {
                XCopyArea(d, back, win, gc, 0, 0, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), 0, 0);
            } else if (ev.type == FocusOut && focus) {
                XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
            } else if (ev.type == KeyPress) {
                const int64_t at = now_ns();
                KeySym ks = NoSymbol;
                char buf[16];
                XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
                const uint32_t cp =
                    ks == NoSymbol ? 0 : xkb_keysym_to_utf32(static_cast<uint32_t>(ks));
                if (cp < 0x20 || cp == 0x7f) continue;
                marker = !marker;
                if (cp < 0x7f) {
                    strip += static_cast<char>(cp);
                } else {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "<%X>", cp);
                    strip += hex;
                }
                draw_marker();
                XFlush(d);
                const std::string l = "K " + std::to_string(at) + " " + std::to_string(cp) + "\n";
                if (log >= 0 && ::write(log, l.data(), l.size()) < 0) return 1;
            }
        }
        int timeout = -1;
        if (busy) {
            const int64_t now = now_ns();
            if (now >= next_tick) {
                scroll();
                XFlush(d);
                next_tick = std::max(next_tick + 30'000'000, now + 1'000'000);
            }
            timeout = static_cast<int>((next_tick - now_ns()) / 1'000'000) + 1;
        }
        if (poll(fds, 2, timeout) <= 0) continue;
        if (fds[0].revents) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
            if (c != '\n') {
                command += c;
                continue;
            }
            if (command == "busy") {
                busy = true;
                next_tick = now_ns();
            } else if (command == "still") {
                busy = false;
                draw_photo();
            } else if (command == "focus") {
                focus = true;
                XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
            } else if (command == "release") {
                focus = false;
            }
            XFlush(d);
            command.clear();
        }
    }
    img->data = nullptr;  // the pixels belong to `photo`
    XDestroyImage(img);
    XCloseDisplay(d);
    return 0;
}

// ---- desk type ----

uint32_t pixel(XImage* im, int x, int y) {
    return static_cast<uint32_t>(XGetPixel(im, x, y)) & 0xffffff;
}

// The mean colour of a small patch of the window centred on (x, y).
uint32_t patch(Display* d, Window win, int x, int y) {
    XImage* im = XGetImage(d, win, x - 3, y - 3, 6, 6, AllPlanes, ZPixmap);
    if (!im) return 0;
    uint32_t sum[3] = {0, 0, 0};
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 6; ++i) {
            const uint32_t p = pixel(im, i, j);
            sum[0] += (p >> 16) & 0xff;
            sum[1] += (p >> 8) & 0xff;
            sum[2] += p & 0xff;
        }
    }
    XDestroyImage(im);
    return (sum[0] / 36) << 16 | (sum[1] / 36) << 8 | (sum[2] / 36);
}

int type(Window win, int count, int gap_ms, int jitter_ms) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, win, &wa)) return 1;
    // The marker: where the picture shows either of its colours.
    XImage* im = XGetImage(d, win, 0, 0, static_cast<unsigned>(wa.width),
                           static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    if (!im) return 1;
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < wa.height; ++y) {
        for (int x = 0; x < wa.width; ++x) {
            const uint32_t p = pixel(im, x, y);
            if (distance(p, kMagenta) < 90 || distance(p, kGreen) < 90) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    XDestroyImage(im);
    if (n < 200) {
        std::fprintf(stderr, "no marker in the viewer's picture (%ld pixels)\n", n);
        return 1;
    }
    const int cx = static_cast<int>(sx / n), cy = static_cast<int>(sy / n);
    std::fprintf(stderr, "marker at %d,%d (%ld pixels)\n", cx, cy, n);
    std::mt19937 rng(static_cast<unsigned>(now_ns()));
    for (int k = 0; k < count; ++k) {
        const uint32_t before = patch(d, win, cx, cy);
        const bool was_green = distance(before, kGreen) < distance(before, kMagenta);
        const uint32_t want = was_green ? kMagenta : kGreen;
        const KeyCode kc = XKeysymToKeycode(d, XK_a + k % 26);
        const int64_t t0 = now_ns();
        XTestFakeKeyEvent(d, kc, True, CurrentTime);
        XTestFakeKeyEvent(d, kc, False, CurrentTime);
        XFlush(d);
        bool seen = false;
        while (now_ns() - t0 < 5'000'000'000) {
            const uint32_t p = patch(d, win, cx, cy);
            if (distance(p, want) < distance(p, was_green ? kGreen : kMagenta)) {
                const int64_t t1 = now_ns();
                std::printf("%.3f %lld %lld\n", static_cast<double>(t1 - t0) / 1e6,
                            static_cast<long long>(t0), static_cast<long long>(t1));
                seen = true;
                break;
            }
            sleep_ms(2);
        }
        if (!seen) std::printf("lost\n");
        std::fflush(stdout);
        sleep_ms(gap_ms + (jitter_ms > 0 ? static_cast<double>(rng() % jitter_ms) : 0.0));
    }
    XCloseDisplay(d);
    return 0;
}

// ---- desk unicode ----

int unicode(int count, const char* sent_path) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    FILE* sent = std::fopen(sent_path, "w");
    if (!sent) return 1;
    // Characters on no key of the keyboard: Cyrillic, Greek, CJK, emoji.
    const uint32_t chars[] = {0x41F,   0x440,   0x438,  0x432,   0x435,  0x442,  0x436,
                              0x449,   0x44F,   0x3B1,  0x3B2,   0x3B3,  0x3B4,  0x3BB,
                              0x3C0,   0x3C3,   0x3C9,  0x3A9,   0x65E5, 0x672C, 0x8A9E,
                              0x4E2D,  0x6587,  0x6F22, 0x5B57,  0x6771, 0x4EAC, 0x1F600,
                              0x1F389, 0x1F680, 0x2764, 0x1F30D, 0x20AC, 0x2603};
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(d, &min_kc, &max_kc);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    std::vector<KeyCode> spare;
    for (int kc = min_kc; kc <= max_kc && spare.size() < 8; ++kc) {
        bool empty = true;
        for (int i = 0; i < per; ++i) {
            if (map[(kc - min_kc) * per + i] != NoSymbol) empty = false;
        }
        if (empty) spare.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
    if (spare.empty()) {
        std::fprintf(stderr, "no spare keycode\n");
        return 1;
    }
    int typed = 0;
    while (typed < count) {
        const size_t batch = std::min<size_t>(spare.size(), static_cast<size_t>(count - typed));
        std::vector<uint32_t> cps;
        for (size_t i = 0; i < batch; ++i) {
            const uint32_t cp = chars[(typed + i) % (sizeof chars / sizeof *chars)];
            cps.push_back(cp);
            KeySym ks[2];
            ks[0] = ks[1] = cp < 0x100 ? cp : 0x01000000 | cp;
            XChangeKeyboardMapping(d, spare[i], 2, ks, 1);
        }
        XSync(d, False);
        sleep_ms(30);
        int64_t next = now_ns();
        for (size_t i = 0; i < batch; ++i) {
            XTestFakeKeyEvent(d, spare[i], True, CurrentTime);
            XTestFakeKeyEvent(d, spare[i], False, CurrentTime);
            XFlush(d);
            std::fprintf(sent, "%u\n", cps[i]);
            next += 12'000'000;
            std::this_thread::sleep_for(
                std::chrono::nanoseconds(std::max<int64_t>(0, next - now_ns())));
        }
        typed += static_cast<int>(batch);
        sleep_ms(30);  // the viewer reads the last keys of the batch before their keys change
    }
    for (KeyCode kc : spare) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(d, kc, 2, none, 1);
    }
    XSync(d, False);
    std::fclose(sent);
    XCloseDisplay(d);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "show" && argc == 3) return show(argv[2]);
    if (cmd == "type" && argc >= 4) {
        return type(static_cast<Window>(std::strtoul(argv[2], nullptr, 0)), std::atoi(argv[3]),
                    argc >= 5 ? std::atoi(argv[4]) : 150, argc >= 6 ? std::atoi(argv[5]) : 170);
    }
    if (cmd == "unicode" && argc == 4) return unicode(std::atoi(argv[2]), argv[3]);
    return 2;
}
