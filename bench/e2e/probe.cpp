// Measuring tools of the two-computer desktop benchmark (bench/e2e/run.sh). All times are
// CLOCK_MONOTONIC in nanoseconds, which the namespaces of one machine share.
//   probe tap …            installed as QVScreen next to a copy of QVCore, with the real helper
//                          beside it as QVScreen.real: runs it with the same arguments, passes
//                          both pipes through unchanged and appends to tap.log in its folder
//                          "J T LEN" (host: a frame record printed), "F T N LEN" (viewer: a
//                          frame record received), "A T N" (viewer: an acknowledgement printed),
//                          "C T X Y" (viewer: a click line printed)
//   probe watch SECONDS    asks the running QVCore of this HOME for SCREEN_STATUS through the
//                          local control socket, as fast as it answers, and prints "T STATUS"
//                          each time the status changes; at the end the mean time per question
//                          on standard error
//   probe rtt-host ADDR:PORT ROOM / probe rtt-join ADDR:PORT ROOM COUNT
//                          two ends of a relay room (ROOM: 32 hex digits); the host echoes, the
//                          joiner sends COUNT 64-byte messages 20 ms apart and prints the round
//                          trip of each in microseconds
//   probe animate [LOG]    covers the X screen with a window whose picture changes every 40 ms
//                          (scrolling text-like blocks over moving colour bands) until standard
//                          input closes; appends "P T" to LOG for each button press it receives
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/net.h"
#include "common/relay_hello.h"
#include "core/src/peer/local.h"

namespace qv {
namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool write_all_fd(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Splits a record stream into lines and bodies: `on_line` gets each line (without "\n") and
// gives the number of body bytes that follow it.
class Records {
  public:
    explicit Records(std::function<size_t(const std::string&)> on_line)
        : on_line_(std::move(on_line)) {}
    void feed(const char* p, size_t n) {
        while (n > 0) {
            if (body_ > 0) {
                const size_t k = std::min(body_, n);
                body_ -= k;
                p += k;
                n -= k;
                continue;
            }
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
            if (!nl) {
                line_.append(p, n);
                return;
            }
            line_.append(p, static_cast<size_t>(nl - p));
            n -= static_cast<size_t>(nl - p) + 1;
            p = nl + 1;
            body_ = on_line_(line_);
            line_.clear();
        }
    }

  private:
    std::function<size_t(const std::string&)> on_line_;
    std::string line_;
    size_t body_ = 0;
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

size_t number(const std::string& s) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<size_t>(v) : 0;
}

// args: the helper's own arguments.
int tap(const std::vector<std::string>& args) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string real = (self.parent_path() / "QVScreen.real").string();
    const std::string log_path = (self.parent_path() / "tap.log").string();
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const bool host = !args.empty() && args[0] == "host";
    auto note = [log](const std::string& text) {
        const std::string l = text + "\n";
        if (log >= 0) write_all_fd(log, l.data(), l.size());
    };

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(real.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(real.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::signal(SIGPIPE, SIG_IGN);

    // QVCore → helper: the viewer's frame records.
    std::thread down([&] {
        Records r([&](const std::string& line) -> size_t {
            if (host) return 0;
            auto w = words(line);
            if (w.size() != 2) return 0;
            const size_t len = number(w[1]);
            note("F " + std::to_string(now_ns()) + " " + w[0] + " " + std::to_string(len));
            return len;
        });
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            r.feed(buf, static_cast<size_t>(n));
            if (!write_all_fd(in[1], buf, static_cast<size_t>(n))) break;
        }
        ::close(in[1]);
    });
    // Helper → QVCore: the host's frame records, the viewer's acknowledgements.
    Records r([&](const std::string& line) -> size_t {
        if (host && line.rfind("J ", 0) == 0) {
            const size_t len = number(line.substr(2));
            note("J " + std::to_string(now_ns()) + " " + std::to_string(len));
            return len;
        }
        if (!host && line.rfind("A ", 0) == 0) {
            note("A " + std::to_string(now_ns()) + " " + line.substr(2));
        }
        if (!host && line.rfind("click ", 0) == 0) {
            note("C " + std::to_string(now_ns()) + " " + line.substr(6));
        }
        return 0;
    });
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.feed(buf, static_cast<size_t>(n));
        if (!write_all_fd(1, buf, static_cast<size_t>(n))) break;
    }
    ::close(1);
    int status = 0;
    ::waitpid(child, &status, 0);
    down.detach();  // blocked on our standard input until QVCore closes it
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int watch(double seconds) {
    const int64_t end = now_ns() + static_cast<int64_t>(seconds * 1e9);
    std::string last = "\x01";
    const int64_t begin = now_ns();
    long polls = 0;
    while (now_ns() < end) {
        ++polls;
        auto r = peer::local("SCREEN_STATUS");
        const std::string s = r ? *r : std::string("<") + r.error().message() + ">";
        if (s != last) {
            std::printf("%lld %s\n", static_cast<long long>(now_ns()), s.c_str());
            std::fflush(stdout);
            last = s;
        }
    }
    std::fprintf(
        stderr, "poll_interval_us=%.0f\n",
        polls ? static_cast<double>(now_ns() - begin) / 1e3 / static_cast<double>(polls) : 0.0);
    return 0;
}

// The relay hello for the room given as 32 hex digits.
std::array<std::byte, qv::relay_hello::kSize> hello(bool host, const std::string& room_hex) {
    qv::u128 room = 0;
    for (size_t i = 0; i + 1 < room_hex.size() && i < 32; i += 2) {
        room = (room << 8) | std::stoul(room_hex.substr(i, 2), nullptr, 16);
    }
    using qv::relay_hello::Role;
    return qv::relay_hello::encode({host ? Role::host : Role::joiner, room});
}

int connect_to(const std::string& endpoint) {
    auto addr = qv::net::parse_address(endpoint);
    if (!addr) return -1;
    auto fd = qv::net::connect_tcp(*addr, std::chrono::seconds(5));
    if (!fd) return -1;
    return fd->release();
}

bool read_n(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int rtt(bool host, const std::string& endpoint, const std::string& room, int count) {
    const int fd = connect_to(endpoint);
    if (fd < 0) return 1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto h = hello(host, room);
    if (!write_all_fd(fd, reinterpret_cast<const char*>(h.data()), h.size())) return 1;
    unsigned char b = 0;
    const auto answer = [&](std::byte expected) {
        return read_n(fd, &b, 1) && std::byte{b} == expected;
    };
    if (host && !answer(qv::relay_hello::kRegistered)) return 1;
    if (!answer(qv::relay_hello::kPaired)) return 1;
    unsigned char msg[64];
    if (host) {
        while (read_n(fd, msg, sizeof msg)) {
            if (!write_all_fd(fd, reinterpret_cast<const char*>(msg), sizeof msg)) break;
        }
        return 0;
    }
    std::memset(msg, 'x', sizeof msg);
    for (int i = 0; i < count; ++i) {
        const int64_t t0 = now_ns();
        if (!write_all_fd(fd, reinterpret_cast<const char*>(msg), sizeof msg)) return 1;
        if (!read_n(fd, msg, sizeof msg)) return 1;
        std::printf("%lld\n", static_cast<long long>((now_ns() - t0) / 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return 0;
}

int animate(const char* press_log) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const int log =
        press_log ? ::open(press_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    const int screen = DefaultScreen(d);
    const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &a);
    XSelectInput(d, win, ButtonPressMask);
    XMapRaised(d, win);
    GC gc = XCreateGC(d, win, 0, nullptr);
    // Text-like blocks: short dark strokes in lines, twice the screen's height for scrolling.
    std::vector<uint32_t> page(static_cast<size_t>(w) * static_cast<size_t>(2 * h), 0xfafafa);
    std::mt19937 rng(7);
    for (int line = 0; line < 2 * h / 18; ++line) {
        int x = 40;
        while (x < w - 400) {
            const int len = 4 + static_cast<int>(rng() % 40);
            for (int y = line * 18 + 4; y < line * 18 + 14; ++y) {
                for (int i = x; i < x + len && i < w; ++i) {
                    page[static_cast<size_t>(y) * w + i] = 0x202020;
                }
            }
            x += len + 6;
        }
    }
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(page.data()), static_cast<unsigned>(w),
                               static_cast<unsigned>(2 * h), 32, 0);
    const unsigned long bands[] = {0x1b3a5c, 0x2e6f95, 0x58a4b0, 0xa9d8b8, 0xf2e394, 0xf2ae72};
    // Button presses are noted as soon as the server delivers them, between the ticks too.
    auto presses = [&](int64_t at) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != ButtonPress || log < 0) continue;
            const std::string l = "P " + std::to_string(at) + "\n";
            write_all_fd(log, l.data(), l.size());
        }
    };
    pollfd in[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    bool open = true;
    for (int tick = 0; open; ++tick) {
        const int64_t next_tick = now_ns() + 40'000'000;
        const int offset = (tick * 6) % h;
        XPutImage(d, win, gc, img, 0, offset, 0, 0, static_cast<unsigned>(w - 360),
                  static_cast<unsigned>(h));
        for (int i = 0; i < 6; ++i) {
            XSetForeground(d, gc, bands[(i + tick) % 6]);
            XFillRectangle(d, win, gc, w - 360, i * h / 6, 360, static_cast<unsigned>(h / 6 + 1));
        }
        XSync(d, False);
        presses(now_ns());
        for (int64_t left = next_tick - now_ns(); open && left > 0; left = next_tick - now_ns()) {
            if (poll(in, 2, static_cast<int>(left / 1'000'000) + 1) <= 0) continue;
            if (in[1].revents) presses(now_ns());
            if (in[0].revents) {
                char c;
                if (::read(0, &c, 1) <= 0) open = false;
            }
        }
    }
    if (log >= 0) ::close(log);
    img->data = nullptr;  // the pixels belong to `page`
    XDestroyImage(img);
    XCloseDisplay(d);
    return 0;
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
    const std::string self = std::filesystem::path(argv[0]).filename().string();
    if (self == "QVScreen")
        return qv::tap({argv + 1, argv + argc});  // installed under the helper's name
    if (argc < 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "tap") return qv::tap({argv + 2, argv + argc});
    if (cmd == "watch" && argc == 3) return qv::watch(std::atof(argv[2]));
    if (cmd == "rtt-host" && argc == 4) return qv::rtt(true, argv[2], argv[3], 0);
    if (cmd == "rtt-join" && argc == 5) return qv::rtt(false, argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "animate") return qv::animate(argc >= 3 ? argv[2] : nullptr);
    return 2;
}
