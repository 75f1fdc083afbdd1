// clipboard::Desktop: this computer's own clipboard, as the programs of its desktop copy and paste
// through it. On X11 the CLIPBOARD selection (never PRIMARY, the text merely selected); on a
// Wayland compositor that offers the wlr data-control protocol, its regular selection (never the
// primary one). Text only: UTF-8 text targets, at most kMaxText bytes read.
// Each backend runs a thread of its own that watches the clipboard and serves what was set; the
// thread owns its display connection and ends soon after the Desktop is destroyed (it is not
// waited for, so the destructor may run under any lock). Backends: desktop_x11.cpp,
// desktop_wlr.cpp; a macOS one would watch NSPasteboard.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace qv::clipboard {

// A text another program of this desktop copied: its bytes, or too_large when it held more than
// kMaxText bytes (then `text` is empty).
struct Copy {
    std::string text;
    bool too_large = false;
};

class Desktop {
  public:
    // Called on the backend's thread, once per copy by another program.
    using Copied = std::function<void(Copy)>;

    virtual ~Desktop() = default;
    // From now on this desktop's clipboard holds `text` for every program that pastes, until a
    // program copies something else. Any thread; returns at once.
    virtual void set(std::string text) = 0;
};

// The X11 backend on $DISPLAY; fails when the display cannot be opened or lacks XFixes.
qv::Result<std::unique_ptr<Desktop>> open_x11(Desktop::Copied copied);
// The data-control backend on $WAYLAND_DISPLAY; fails when there is no compositor or it does
// not offer zwlr_data_control_manager_v1.
qv::Result<std::unique_ptr<Desktop>> open_wlr(Desktop::Copied copied);
// This desktop's clipboard: a Wayland session's through data control (X clients there reach only
// other X clients), else X11's.
qv::Result<std::unique_ptr<Desktop>> open_desktop(Desktop::Copied copied);

}  // namespace qv::clipboard
