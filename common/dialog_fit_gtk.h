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

// A dialog kept within the monitor; its texts in `scroller` give up height first (they scroll),
// so the buttons below them always stay on the screen.
struct Fit {
    GtkWidget* dialog = nullptr;
    GtkWidget* scroller = nullptr;  // may be null: nothing scrolls
    Area monitor;
    int width = 0, height = 0;  // as placed
    gulong watch = 0;
};

// Sizes the dialog to what it would like, but never beyond the monitor, and centres it there.
// `fit` must outlive the dialog's showing, until unfit().
void fit_on_monitor(Fit& fit);

// Ends the watch of fit_on_monitor() before the dialog goes.
void unfit(Fit& fit);

// The texts of a message dialog in a scrolled window that shows them whole when there is room;
// the scrolled window, for Fit::scroller.
GtkWidget* scroll_message(GtkWidget* dialog);

}  // namespace qv::gtk_dialog
