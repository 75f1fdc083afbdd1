// GTK 3 backend of the consent dialog.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "common/dialog_fit_gtk.h"
#include "consent/dialog.h"
#include "consent/texts.h"

namespace qv::consent {

std::string informative_text(std::string_view text, std::string_view button) {
    std::string t(text);
    t.append("\n\n").append(tr(button == kFileButton ? kFileNote : kNote));
    return t;
}

std::string countdown_text(Duration left, std::string_view button) {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    if (seconds < 0) seconds = 0;
    std::string t(tr(kCountdownBefore));
    t.append(std::to_string(seconds / 60)).append(":");
    if (seconds % 60 < 10) t.push_back('0');
    t.append(std::to_string(seconds % 60))
        .append(tr(button == kFileButton ? kFileCountdownAfter : kCountdownAfter));
    return t;
}

std::string_view approve_title(std::string_view button) {
    for (std::string_view title : kApproveTitles) {
        if (title == button) return tr(title);
    }
    return button;
}

Answer outcome(int response, Instant deadline, Instant now) {
    if (now >= deadline) return Answer::timed_out;
    return response == kApproveResponse ? Answer::approved : Answer::refused;
}

namespace {

struct Timer {
    GtkWidget* dialog;
    bool fired = false;
};

// Ends the modal run when the deadline passes.
gboolean on_deadline(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    timer->fired = true;
    gtk_dialog_response(GTK_DIALOG(timer->dialog), GTK_RESPONSE_NONE);
    return G_SOURCE_REMOVE;
}

// Tells the time left under the texts, once a second.
struct Countdown {
    GtkWidget* label;
    Instant deadline;
    std::function<Instant()> now;
    std::string_view button;
};

gboolean on_second(gpointer data) {
    auto* c = static_cast<Countdown*>(data);
    gtk_label_set_text(GTK_LABEL(c->label),
                       countdown_text(c->deadline - c->now(), c->button).c_str());
    return G_SOURCE_CONTINUE;
}

struct Watch {
    GtkWidget* dialog;
    bool fired = false;
};

// Ends the modal run when the one who asked has gone.
gboolean on_gone(gint, GIOCondition, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    watch->fired = true;
    gtk_dialog_response(GTK_DIALOG(watch->dialog), GTK_RESPONSE_NONE);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<Answer> ask(std::string_view text, std::string_view button,
                          const DialogOptions& options) {
    if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;

    std::string title(tr(button == kFileButton ? kFileTitle : kTitle));
    std::string informative = informative_text(text, button);
    std::string approve(approve_title(button));
    std::string refuse(tr(kRefuse));

    // Texts are set as plain text, never as markup.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    GtkWidget* refuse_button =
        gtk_dialog_add_button(GTK_DIALOG(dialog), refuse.c_str(), kRefuseResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), approve.c_str(), kApproveResponse);
    // Return activates "Rifiuta": it is the default and holds the focus, and both are shown
    // from the start (the toolkit otherwise draws the focus only once a key has been pressed,
    // and draws the default button like any other).
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kRefuseResponse);
    gtk_style_context_add_class(gtk_widget_get_style_context(refuse_button), "suggested-action");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Centred on the customer's monitor and never larger: on a small screen the texts scroll and
    // the buttons stay on it.
    gtk_dialog::Fit fit;
    fit.dialog = dialog;
    // The time left, under the texts (with which it scrolls on a small screen, so the buttons
    // stay on it).
    Instant deadline = options.now() + options.limit;
    GtkWidget* countdown = gtk_label_new(countdown_text(options.limit, button).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(countdown), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(countdown), 50);
    gtk_label_set_xalign(GTK_LABEL(countdown), 0);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                     countdown, FALSE, FALSE, 0);
    fit.scroller = gtk_dialog::scroll_message(dialog);
    gtk_widget_show_all(fit.scroller);
    gtk_dialog::fit_on_monitor(fit);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(refuse_button);
    gtk_window_set_focus_visible(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));

    Countdown ticking{countdown, deadline, options.now, button};
    guint second_source = g_timeout_add_seconds(1, on_second, &ticking);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.limit).count();
    Timer timer{dialog};
    guint source = g_timeout_add(static_cast<guint>(ms), on_deadline, &timer);
    Watch watch{dialog};
    guint gone_source = 0;
    if (options.gone >= 0) {
        gone_source = g_unix_fd_add(options.gone, static_cast<GIOCondition>(G_IO_ERR | G_IO_HUP),
                                    on_gone, &watch);
    }
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    Instant answered = options.now();
    if (!timer.fired) g_source_remove(source);
    g_source_remove(second_source);
    if (gone_source != 0 && !watch.fired) g_source_remove(gone_source);
    gtk_dialog::unfit(fit);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    // The timer ends the dialog at its deadline, whatever the clock read just after.
    if (timer.fired) return Answer::timed_out;
    return outcome(response, deadline, answered);
}

}  // namespace qv::consent
