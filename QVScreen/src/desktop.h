// Desktop: the helper's one controller. On the customer's side (host) it asks consent, lets the
// customer pick a monitor, captures it and prints frame records; on the technician's side it is
// the viewer window that shows frames and turns mouse and keyboard into input lines.
// Created once by main(); present() and every window callback run on the GTK main thread, the
// capture loop on the video thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "QVScreen/src/capture.h"
#include "QVScreen/src/options.h"
#include "common/monitors.h"

namespace qv::screen_helper {

class Desktop {
  public:
    explicit Desktop(Options options) : options_(options) {}

    // Runs the host flow or the viewer flow; called once from the main loop.
    void present();

    const Options& options() const { return options_; }

  private:
    void present_host();
    void present_viewer();
    void start_capture(uint32_t display_id, std::unique_ptr<Capturer> capturer);
    void show_status_window(const x11::Monitor& main_monitor);

    Options options_;
    GtkWidget* win_ = nullptr;  // the status window (host) or the viewer window
    uint32_t display_id_ = 0;
};

}  // namespace qv::screen_helper
