#include "core/src/input/session_x11.h"

#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/clock.h"
#include "common/monitors.h"

namespace qv::input::x11 {
namespace {

// Xlib reports errors through process-wide handlers, called on the thread of the failing call.
// The table maps our open connections to their failure flag. The lock is recursive because
// XCloseDisplay, which runs under it (so that a reused Display address is never mistaken for
// ours), may itself call the handlers. Never destroyed: detached threads still inject and give
// keycodes back while the exit handlers run.
enum class Health { good, failed, lost };
std::recursive_mutex& g_mutex = *new std::recursive_mutex;
std::unordered_map<Display*, Health>& g_failed = *new std::unordered_map<Display*, Health>;
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io = nullptr;

bool mark(Display* d, Health health) {
    std::lock_guard lock(g_mutex);
    auto it = g_failed.find(d);
    if (it == g_failed.end()) return false;
    if (it->second != Health::lost) it->second = health;
    return true;
}

int on_error(Display* d, XErrorEvent* e) {
    if (mark(d, Health::failed)) return 0;
    return g_previous_error ? g_previous_error(d, e) : 0;
}

int on_io_error(Display* d) {
    if (mark(d, Health::lost)) return 0;
    return g_previous_io ? g_previous_io(d) : 0;
}

// A lost connection fails the action, not the process: returning leaves the display marked dead
// and every later call on it returns at once.
void on_io_exit(Display* d, void*) {
    mark(d, Health::lost);
}

// At exit no thread of the input backend goes on with X work once this has run: Xlib's and
// libXau's own exit handlers free the locks and the buffer that work uses (XFreeThreads, the
// authority file's name). A thread at work gets a moment to finish; the process does not wait
// longer. Polled rather than a timed lock, as in the keycode restorer at exit.
void stop_x_work_at_exit() {
    auto& mutex = display_mutex();
    const qv::Instant give_up = qv::now() + std::chrono::milliseconds(500);
    while (!mutex.try_lock()) {
        if (qv::now() >= give_up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Kept: the process is ending.
}

}  // namespace

std::optional<Connection> Connection::open(const std::string& name) {
    static std::once_flag once;
    std::call_once(once, [] {
        // Xlib's own locks, for any other part of the process that uses Xlib on other threads.
        XInitThreads();
        g_previous_error = XSetErrorHandler(on_error);
        g_previous_io = XSetIOErrorHandler(on_io_error);
    });
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!d) return std::nullopt;
    // Registered once a connection has opened, so after libXau's own exit handler, and so run
    // before it (exit handlers run in the reverse order); before the keycode restorer's, which
    // thus still gets the lock.
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(stop_x_work_at_exit); });
    {
        std::lock_guard lock(g_mutex);
        g_failed[d] = Health::good;
    }
    XSetIOErrorExitHandler(d, on_io_exit, nullptr);
    return Connection(d);
}

std::optional<Connection> Connection::trusted() {
    if (qv::x11::wayland_session()) return std::nullopt;
    auto c = open("");
    if (!c) return std::nullopt;
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(c->display(), &event_base, &error_base, &major, &minor) ||
        c->failed()) {
        return std::nullopt;
    }
    return c;
}

Connection::Connection(Connection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)) {}

Connection::~Connection() {
    if (!display_) return;
    std::lock_guard lock(g_mutex);
    // Xlib can leave a lost connection locked by the thread that saw it fail, and closing it
    // would then wait forever: a lost connection is left as it is (its memory and descriptor
    // are the price), and its address, never freed, is never mistaken for a new one.
    auto it = g_failed.find(display_);
    if (it != g_failed.end() && it->second == Health::lost) return;
    XCloseDisplay(display_);
    g_failed.erase(display_);
}

bool Connection::failed() const {
    std::lock_guard lock(g_mutex);
    auto it = g_failed.find(display_);
    return it == g_failed.end() || it->second != Health::good;
}

bool Connection::lost() const {
    std::lock_guard lock(g_mutex);
    auto it = g_failed.find(display_);
    return it == g_failed.end() || it->second == Health::lost;
}

bool Connection::sync() {
    if (failed()) return false;
    XSync(display_, False);
    return !failed();
}

std::timed_mutex& display_mutex() {
    static auto* mutex = new std::timed_mutex;  // never destroyed: exit handlers still take it
    return *mutex;
}

KeyCode modifier_keycode(Display* d, int index) {
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return 0;
    KeyCode kc = 0;
    for (int i = 0; i < map->max_keypermod && !kc; ++i) {
        kc = map->modifiermap[index * map->max_keypermod + i];
    }
    XFreeModifiermap(map);
    return kc;
}

}  // namespace qv::input::x11
