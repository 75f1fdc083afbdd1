// GTK 3 dialogs kept on the customer's monitor: a dialog as large as it would like to be but
// never larger than the monitor, centred on it, with its texts scrolling first so that the
// buttons below them stay on the screen. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "common/area.h"

namespace qv::gtk_dialog {

// The usable part of the monitor the customer is looking at: the one under the pointer, else the
// primary one, else the first.
Area customer_monitor();

// What a window manager's frame adds on each side of a window, in pixels.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// The part of `workarea` left to a window whose frame takes `frame`.
Area inside_frame(const Area& workarea, const FrameExtents& frame);

// A dialog kept within the monitor, its window manager's frame included; its texts in `scroller`
// give up height first (they scroll), so the buttons below them always stay on the screen.
struct Fit {
    GtkWidget* dialog = nullptr;
    GtkWidget* scroller = nullptr;  // may be null: nothing scrolls
    Area workarea;                  // of the customer's monitor
    FrameExtents frame;             // as the window manager reported it; none before mapping
    Area monitor;                   // what the dialog itself may take: the workarea less the frame
    int width = 0, height = 0;      // as placed
    gulong watch = 0;
    gulong frame_watch = 0;
};

// Sizes the dialog to what it would like, wide enough for its title where the monitor has room,
// but never beyond the monitor, and centres it there; sized again once a window manager frames
// it. `fit` must outlive the dialog's showing, until unfit().
void fit_on_monitor(Fit& fit);

// Ends the watches of fit_on_monitor() before the dialog goes.
void unfit(Fit& fit);

// The texts of a message dialog in a scrolled window that shows them whole when there is room;
// the scrolled window, for Fit::scroller.
GtkWidget* scroll_message(GtkWidget* dialog);

}  // namespace qv::gtk_dialog
