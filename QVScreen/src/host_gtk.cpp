// The customer's side with GTK 3: consent alert, monitor picker, status window, and the start of
// the capture on the video thread. Main thread only, except the capture loop.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <thread>

#include "QVScreen/src/host.h"
#include "QVScreen/src/host_wayland.h"
#include "QVScreen/src/monitor_label.h"
#include "QVScreen/src/output.h"
#include "QVScreen/src/placement.h"
#include "QVScreen/src/status_notification.h"
#include "QVScreen/src/status_wayland.h"
#include "QVScreen/src/stream.h"
#include "QVScreen/src/texts.h"
#include "QVScreen/src/watch.h"
#include "common/dialog_fit_gtk.h"
#include "common/monitors.h"
#include "common/monitors_wayland.h"

namespace qv::screen_helper {
namespace {

using gtk_dialog::Fit;
using gtk_dialog::fit_on_monitor;
using gtk_dialog::scroll_message;
using gtk_dialog::unfit;

constexpr int kRefuseResponse = 1000;  // the first button
constexpr int kAllowResponse = 1001;   // the second button

// The floating level of the system: kept above the windows of other applications.
void float_above(GtkWidget* window) {
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
}

// `clipboard`: with the check box about the clipboard, whose state it gives back.
bool ask_consent(bool control, bool* clipboard) {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                               "%s", control ? tr(texts::kAskControl) : tr(texts::kAskView));
    gtk_window_set_title(GTK_WINDOW(dialog), tr(texts::kConsentTitle));
    const std::string info = std::string(tr(texts::kFromTechnician)) +
                             (control ? tr(texts::kInfoControl) : tr(texts::kInfoView)) +
                             tr(texts::kInfoTail);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", info.c_str());
    GtkWidget* refuse =
        gtk_dialog_add_button(GTK_DIALOG(dialog), tr(texts::kRefuse), kRefuseResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          control ? tr(texts::kAllowControl) : tr(texts::kAllowView),
                          kAllowResponse);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kRefuseResponse);
    GtkWidget* share_clipboard = nullptr;
    if (clipboard) {
        share_clipboard = gtk_check_button_new_with_label(tr(texts::kShareClipboard));
        gtk_widget_set_halign(share_clipboard, GTK_ALIGN_START);
        gtk_widget_set_margin_start(share_clipboard, 12);
        gtk_widget_set_margin_bottom(share_clipboard, 6);
        gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), share_clipboard,
                         FALSE, FALSE, 0);
        gtk_widget_show(share_clipboard);
    }
    Fit fit;
    fit.dialog = dialog;
    fit.scroller = scroll_message(dialog);
    gtk_widget_show_all(fit.scroller);
    fit_on_monitor(fit);
    // The focus starts on the default button, the texts above it notwithstanding.
    gtk_widget_grab_focus(refuse);
    float_above(dialog);
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    if (clipboard)
        *clipboard = answer == kAllowResponse &&
                     gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(share_clipboard));
    unfit(fit);
    gtk_widget_destroy(dialog);
    return answer == kAllowResponse;
}

struct Choice {
    GtkWidget* dialog;
    int index;
};

void on_monitor_clicked(GtkButton*, gpointer data) {
    auto* choice = static_cast<Choice*>(data);
    gtk_dialog_response(GTK_DIALOG(choice->dialog), choice->index);
}

// One button per active monitor ("HDMI-1 · 1920 × 1080", see monitor_label.h), the first one
// focused; gives the index of the chosen one, or -1 when the picker was cancelled or closed.
int pick_monitor(const std::vector<x11::Monitor>& monitors) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), tr(texts::kPickerTitle));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    float_above(dialog);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr(texts::kPickerCancel), GTK_RESPONSE_CANCEL);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(box), 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(tr(texts::kPickerPrompt)), FALSE, FALSE, 0);
    std::vector<Choice> choices(monitors.size());
    GtkWidget* first = nullptr;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        const std::string label = monitor_label(m.name, i, m.width, m.height);
        GtkWidget* button = gtk_button_new_with_label(label.c_str());
        choices[i] = {dialog, static_cast<int>(i)};
        g_signal_connect(button, "clicked", G_CALLBACK(on_monitor_clicked), &choices[i]);
        gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
        if (!first) first = button;
    }
    gtk_widget_show_all(box);
    Fit fit;
    fit.dialog = dialog;
    fit_on_monitor(fit);
    gtk_widget_show_all(dialog);
    if (first) gtk_widget_grab_focus(first);
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    unfit(fit);
    gtk_widget_destroy(dialog);
    if (answer < 0 || static_cast<size_t>(answer) >= monitors.size()) return -1;
    return answer;
}

gboolean on_status_delete(GtkWidget*, GdkEvent*, gpointer) {
    stop();
}
void on_stop_clicked(GtkButton*, gpointer) {
    stop();
}
// Switching the clipboard off stops it both ways at once; it cannot be switched on again.
void on_clipboard_toggled(GtkToggleButton* button, gpointer) {
    if (gtk_toggle_button_get_active(button)) return;
    gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
    emit(screen_records::Way::from_host, screen_records::make(screen_records::Kind::clipboard, 0));
}

}  // namespace

void HostFlow::present() {
    const bool control = control_;
    if (!ask_consent(control, clipboard_offered_ ? &clipboard_ : nullptr)) stop();
    if (control && !input_permitted()) {
        // A Wayland desktop that offers neither the wlroots virtual devices nor the portal's
        // remote desktop has no remote input at all: no permission of the customer's would help.
        emit(wayland::session() ? screen_records::Kind::no_input
                                : screen_records::Kind::no_accessibility);
        stop();
    }
    // From here on QVCore can end the helper, and a new monitor layout ends it. Input through the
    // portal comes on the same pipe.
    static PortalEvents portal_events;
    const bool portal_input = control && wayland::session() && input_through_portal();
    watch_stdin(video_ ? &video_control_ : nullptr, portal_input ? &portal_events : nullptr);
    if (!watch_display_changes()) {
        emit(screen_records::Kind::capture_error);
        stop();
    }

    if (wayland::session()) {
        // The portal's chooser in place of the picker; the compositor places the status window.
        auto share = open_wayland_share(control);
        if (share.end == WaylandShare::End::cancelled) stop();
        if (share.end == WaylandShare::End::refused) {
            emit(screen_records::Kind::refused);
            stop();
        }
        if (share.end != WaylandShare::End::shared || (portal_input && !share.input)) {
            emit(screen_records::Kind::capture_error);
            stop();
        }
        if (share.input) {
            portal_events.attach(share.input);
            emit(screen_records::Kind::portal);
        }
        x11::Monitor main_monitor;
        if (GdkMonitor* main = main_output()) {
            GdkRectangle r{};
            gdk_monitor_get_geometry(main, &r);
            main_monitor.x = r.x, main_monitor.y = r.y;
            main_monitor.width = r.width, main_monitor.height = r.height;
        }
        show_status_window(main_monitor);
        start_capture(share.display_id, std::move(share.capturer));
        return;
    }

    Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    auto monitors = x11::list_monitors(xdisplay);
    if (!monitors || monitors->empty()) {
        emit(screen_records::Kind::capture_error);
        stop();
    }
    // A single monitor is the one shared: nothing to choose.
    const int index = monitors->size() == 1 ? 0 : pick_monitor(*monitors);
    if (index < 0) stop();

    // The chosen monitor must still be there.
    const uint32_t id = (*monitors)[static_cast<size_t>(index)].id;
    auto chosen = x11::find_monitor(xdisplay, id);
    if (!chosen) {
        emit(screen_records::Kind::capture_error);
        stop();
    }
    if (chosen->width <= 0 || chosen->height <= 0) stop();
    auto capturer = open_capturer(id);
    if (!capturer) {
        emit(screen_records::Kind::capture_error);
        stop();
    }
    // The main monitor is the primary one, else the first.
    const x11::Monitor* main_monitor = &monitors->front();
    for (const auto& m : *monitors) {
        if (m.primary) main_monitor = &m;
    }
    show_status_window(*main_monitor);
    start_capture(id, std::move(*capturer));
}

void HostFlow::show_status_window(const x11::Monitor& main_monitor) {
    status_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(status_), tr(texts::kStatusTitle));
    const bool overlay = overlay_status_window(status_);
    // A Wayland compositor without the layer shell (GNOME) keeps no window of ours above a
    // full-screen one: the status goes into a notification that stays, with the same stop.
    if (!overlay && wayland::session()) notify_status(control_);
    if (!overlay) {
        const Area at =
            status_area({main_monitor.x, main_monitor.y, main_monitor.width, main_monitor.height});
        gtk_window_set_default_size(GTK_WINDOW(status_), at.width, at.height);
        gtk_window_move(GTK_WINDOW(status_), at.x, at.y);
        float_above(status_);
    }
    gtk_window_set_resizable(GTK_WINDOW(status_), FALSE);
    // In front of every window, but the keyboard stays with the application the customer was
    // using: a Return or a space typed for it must not press the button.
    gtk_window_set_focus_on_map(GTK_WINDOW(status_), FALSE);
    GtkWidget* button =
        gtk_button_new_with_label(control_ ? tr(texts::kStopControl) : tr(texts::kStopView));
    g_signal_connect(button, "clicked", G_CALLBACK(on_stop_clicked), nullptr);
    if (clipboard_) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(row), button, TRUE, TRUE, 0);
        GtkWidget* shared = gtk_check_button_new_with_label(tr(texts::kClipboardShared));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(shared), TRUE);
        gtk_widget_set_margin_end(shared, 6);
        g_signal_connect(shared, "toggled", G_CALLBACK(on_clipboard_toggled), nullptr);
        gtk_box_pack_start(GTK_BOX(row), shared, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(status_), row);
        // Sharing starts as the desktop does.
        emit(screen_records::Way::from_host,
             screen_records::make(screen_records::Kind::clipboard, 1));
    } else {
        gtk_container_add(GTK_CONTAINER(status_), button);
    }
    g_signal_connect(status_, "delete-event", G_CALLBACK(on_status_delete), nullptr);
    gtk_widget_show_all(status_);
    gdk_window_raise(gtk_widget_get_window(status_));
}

void HostFlow::start_capture(uint32_t display_id, std::unique_ptr<Capturer> capturer) {
    if (video_) {
        std::thread([display_id, c = std::move(capturer), control = &video_control_] {
            run_video_loop(display_id, *c, *control);
        }).detach();
        return;
    }
    std::thread([display_id, c = std::move(capturer)] {
        run_capture_loop(display_id, *c);
    }).detach();
}

}  // namespace qv::screen_helper
