// One X connection of the input backend, owned by one thread at a time. Protocol and I/O errors on
// it mark it failed instead of ending the process (Xlib's default); errors on other connections of
// the process still reach the handler that was installed before.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>

namespace qv::input::x11 {

class Connection {
  public:
    // $DISPLAY as injection needs it, "trusted": not a Wayland session (WAYLAND_DISPLAY set or
    // XDG_SESSION_TYPE "wayland", where XTest reaches only X clients), the display opens, and it
    // offers XTEST. Nothing otherwise.
    static std::optional<Connection> trusted();
    // A display by name, for upkeep of the keyboard map.
    static std::optional<Connection> open(const std::string& name);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    Display* display() const { return display_; }
    // True once any request on this connection failed or the connection was lost.
    bool failed() const;
    // True once the connection was lost (the server went away).
    bool lost() const;
    // Waits until the server has handled every request sent; true if none failed.
    bool sync();

  private:
    explicit Connection(Display* display) : display_(display) {}
    Display* display_;
};

// All X work of the input backend runs under this lock, one action at a time: Xlib and its
// extension libraries keep process-wide state that concurrent opening and closing of connections
// corrupts, and the keyboard map that text borrows from is one per display.
std::timed_mutex& display_mutex();

// The first keycode of a modifier (ShiftMapIndex, ControlMapIndex), or 0 if it has none.
KeyCode modifier_keycode(Display* display, int index);

}  // namespace qv::input::x11
