// Viewer: the technician's side of a desktop session. A window that shows the frame records read
// from standard input, acknowledges each frame once it is on the screen and, with control, turns
// the mouse and keyboard over the picture into input lines on standard output. Closing it, F12 or
// the end of the records ends the helper. Backend: viewer_gtk.cpp (GTK 3).
// Created once by main(); present() and the window callbacks run on the GTK main thread, the
// frame reader on a thread of its own.
#pragma once

#include <gtk/gtk.h>

namespace qv::screen_helper {

class Viewer {
  public:
    // `control`: input lines are sent; without it the window only shows. `video`: the records are
    // H.264 frames, every one decoded in turn.
    Viewer(bool control, bool video) : control_(control), video_(video) {}

    // Opens the window and starts reading frames. Called once.
    void present();

  private:
    bool control_;
    bool video_;
    GtkWidget* window_ = nullptr;
};

}  // namespace qv::screen_helper
