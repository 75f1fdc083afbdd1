// The customer's side on a Wayland desktop: after our own consent alert, the desktop portal's
// source chooser stands where the X11 picker stands, and the shared monitor's frames come
// through PipeWire. The monitor is reported by its id (common/monitors_wayland.h), found among
// the outputs by the place and size the portal gives. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "QVScreen/src/capture.h"
#include "QVScreen/src/portal.h"
#include "QVScreen/src/records.h"

namespace qv::screen_helper {

struct WaylandShare {
    enum class End { shared, cancelled, refused, failed };
    End end = End::failed;
    uint32_t display_id = 0;
    std::unique_ptr<Capturer> capturer;  // when shared
    std::shared_ptr<PortalInput> input;  // when the session carries out input itself
};

// With `control`, on a compositor without the wlroots virtual devices (GNOME, KDE), the share
// is the portal's remote desktop, whose keyboard and pointer carry out the technician's input.
WaylandShare open_wayland_share(bool control);

// Whether input goes through the portal's remote desktop here: the compositor offers no wlroots
// virtual devices, and the portal offers a keyboard and a pointer.
bool input_through_portal();

// The technician's input through the portal session, from the standard input's thread: the events
// of one action are carried out as they come; at its end the host answers "INPUT 1" when the
// portal took every one of them, else "INPUT 0". Events before attach() fail.
class PortalEvents {
  public:
    void attach(std::shared_ptr<PortalInput> input);
    // One event record of an action (screen_records: "I M" … "I .").
    void handle(const screen_records::Record& event);

  private:
    std::mutex mutex_;
    std::shared_ptr<PortalInput> input_;
    bool ok_ = true;
};

// The restore token of the last share, if the portal gave one: held in memory for as long as
// the helper runs, never written anywhere.
std::string& restore_token();

}  // namespace qv::screen_helper
