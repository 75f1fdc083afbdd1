// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast over the session bus, the
// way GNOME, KDE and wlroots compositors share a screen on Wayland): one session that shares one
// monitor, chosen with the portal's own source chooser, with the pointer drawn in where the
// portal can, and the PipeWire connection its frames come through. Runs on the GTK main thread:
// the waits for the portal's answers iterate the default main context. The restore token the
// portal may hand out is kept in memory only, for as long as the helper runs.
// With input asked, the same session is a remote desktop (org.freedesktop.portal.RemoteDesktop):
// it selects the keyboard and the pointer as well as the monitor, so the customer answers one
// dialog, and PortalInput sends the technician's events through it.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/fd.h"

namespace qv::screen_helper {

// The keyboard and pointer of a remote-desktop session, on the shared stream. Each call is one
// method call of the portal, true when the portal took it; one thread, never the GTK main thread
// (type() asks that thread about the keyboard map and waits for it). Each call waits for the
// portal's answer before the next goes out: xdg-desktop-portal carries out every method call on
// a worker thread of its own, so calls sent before the previous one was answered reach the
// compositor in any order (a click lands before its motion, a Shift outlives its key).
class PortalInput {
  public:
    PortalInput(GDBusConnection* bus, std::string session, uint32_t node, int width, int height)
        : bus_(bus), session_(std::move(session)), node_(node), width_(width), height_(height) {}

    // To x, y of the stream, 0 to 65535 each (its first and last pixel).
    bool motion(int x, int y);
    bool button(int code, bool pressed);  // evdev button code
    bool wheel(int steps);                // vertical notches, negative up
    bool key(int code, bool pressed);     // evdev key code
    // One character: its keysym when the keyboard map has it (the compositor finds its key),
    // else typed as GTK's Unicode entry does it, Control+Shift+U, its hexadecimal digits and a
    // space.
    bool type(uint32_t code_point);
    // The end of an action: the keyboard map is asked afresh in the next one, so that a layout
    // the customer switched to meanwhile counts.
    void end_action() { keyboard_.clear(); }

  private:
    bool call(const char* method, GVariant* args);
    bool keysym(uint32_t keysym, bool pressed);
    // GNOME loses the first key of a new remote keyboard (its client receives the keyboard map
    // instead): a Shift pressed and released goes first.
    bool prime();

    GDBusConnection* bus_;
    std::string session_;
    uint32_t node_;
    int width_, height_;
    bool primed_ = false;
    std::unordered_map<uint32_t, bool> keyboard_;  // keysym: on the keyboard map
};

struct PortalStream {
    Fd pipewire;              // the PipeWire connection that carries the stream
    uint32_t node = 0;        // the stream's PipeWire node
    std::optional<int> x, y;  // where the shared monitor is, when the portal tells
    std::optional<int> width, height;
    std::string restore_token;           // empty when none was given
    std::shared_ptr<PortalInput> input;  // when input was asked and granted
};

enum class PortalEnd {
    cancelled,  // the customer closed the chooser
    refused,    // the customer's system granted no keyboard and pointer where they were asked
    failed,     // no portal, no ScreenCast, or it refused
};

struct PortalResult {
    std::optional<PortalStream> stream;
    PortalEnd end = PortalEnd::failed;  // when there is no stream
};

// Whether the portal offers a remote desktop with a keyboard and a pointer.
bool portal_input_offered();

// Asks the portal for one monitor, and with `input` for the keyboard and the pointer in the same
// session; blocks (iterating the main context) until the portal answers. The session stays open
// until the process ends.
PortalResult open_screencast(bool input = false);

}  // namespace qv::screen_helper
