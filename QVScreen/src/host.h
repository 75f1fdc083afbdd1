// HostFlow: the customer's side of a desktop session. It asks consent, checks that input can be
// injected when control is asked, starts the watches that end the helper, lets the customer pick
// a monitor, shows the status window with its stop button and starts the capture of that monitor
// on the video thread. Pictures come only through capture.h (open_capturer and Capturer); the
// monitors offered are listed on the X display GTK runs on, by their RandR ids, which are the ids
// open_capturer takes. Backend: host_gtk.cpp (GTK 3).
// Created once by main(); present() and the window callbacks run on the GTK main thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>

#include "QVScreen/src/capture.h"
#include "QVScreen/src/stream.h"
#include "common/monitors.h"

namespace qv::screen_helper {

class HostFlow {
  public:
    // `control`: the technician asked to control the desktop, not only to view it; `video`: the
    // desktop goes out as H.264 video; `clipboard`: the consent asks about sharing the clipboard
    // too ("CLIP 1" when the customer ticks it, "CLIP 0" from the status window's switch).
    HostFlow(bool control, bool video, bool clipboard)
        : control_(control), video_(video), clipboard_offered_(clipboard) {}

    // Runs the whole flow; every refusal or failure ends the process (with "NOAX" or "ERROR"
    // where QVCore has to be told why). Called once.
    void present();

  private:
    void show_status_window(const x11::Monitor& main_monitor);
    void start_capture(uint32_t display_id, std::unique_ptr<Capturer> capturer);

    bool control_;
    bool video_;
    bool clipboard_offered_;
    bool clipboard_ = false;       // the customer ticked it
    VideoControl video_control_;   // QVCore's commands, in a video session
    GtkWidget* status_ = nullptr;  // the status window, once shown
};

}  // namespace qv::screen_helper
