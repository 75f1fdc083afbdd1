/*
 * Runs the GTK main window for a QVCore child process, on one main loop. Button handlers, the
 * timer and file drops turn into command lines through send(), which queues each in in_flight_ so
 * that core_output() can pair it with the line that comes back. Requests for the technician's
 * actions run on worker threads, which hand their replies to the loop through done_ and an
 * eventfd. Both paths feed model_, and apply() then draws the whole window from the View the model
 * gives for the current time. The loop ends through close() and, where a process is still running,
 * through the exit of that process in core_ended().
 */
#include "app/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/core_process.h"
#include "app/last_page.h"
#include "app/model.h"
#include "app/request.h"
#include "app/texts.h"
#include "common/clock.h"
#include "core/src/channel/invite.h"
#include "core/src/channel/setting.h"
#include "core/src/files/names.h"
#include "core/src/peer/local.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;

// The tick drives refresh(), so a time shown in the window can lag behind the model by up to half
// a second; handlers that depend on the time ask the model again when clicked.
constexpr guint kRefreshMs = 500;
constexpr guint kCloseGraceMs = 5000;  // QVCore still running this long after its input closed
constexpr guint kPagesAfterMs = 150;   // the pages not shown first, this long after the first draw

// Kept in the order of kActions: build_pages() pairs kActionLabels[i] with kActions[i].action by
// index alone, so a row moved in one table has to move in the other, or a button would start an
// action other than the one it names.
constexpr std::array<std::string_view, kActions.size()> kActionLabels{
    kActionCheck, kActionSummary, kActionPower,     kActionPrint,
    kActionView,  kActionControl, kActionEndScreen, kActionStop,
};

constexpr const char* kCss =
    ".qv-invite { font-family: monospace; }"
    // The code is read out over the phone: large digits, its groups apart.
    ".qv-offer-code { font-family: monospace; font-size: 300%; font-weight: bold; }"
    ".qv-entry { font-family: monospace; font-size: 150%; }"
    ".qv-caption { font-size: 90%; }"
    ".qv-pin { font-family: monospace; font-size: 300%; font-weight: bold; }"
    ".qv-code { font-family: monospace; font-size: 200%; font-weight: bold; }"
    ".qv-banner { background-color: #fbe3b4; padding: 8px; }"
    ".qv-notice { color: #a4000f; }"
    ".qv-done { color: #26662b; }"
    // The pages' switcher draws no radio indicators; without an image of its own the theme's
    // indicator image (an SVG) would be loaded while the window is first shown.
    "stackswitcher radio { -gtk-icon-source: none; }";

// GTK takes C strings, which end in a zero byte, and a string_view need not have one. The copy
// adds it; as a temporary it lives until the end of the full expression, long enough for the call
// it is passed to.
std::string text(std::string_view s) {
    return std::string(s);
}

// Gives the name a screen reader announces. Labels whose text changes and entries without a
// caption of their own have nothing else that says what they hold.
void name_for(GtkWidget* widget, std::string_view name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), text(name).c_str());
}

// A wrapped label still asks for the width of its text on one line, so the limit of 60 characters
// keeps a long sentence from widening the window. WORD_CHAR breaks between words and, where a
// single word is too long for the line, inside it.
GtkWidget* label(std::string_view s, bool wrap = true) {
    GtkWidget* l = gtk_label_new(text(s).c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    if (wrap) {
        gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
    }
    return l;
}

// For labels whose text comes from the model: they start empty and apply_view() fills them. The
// accessible name stays the same while the text changes.
GtkWidget* value_label(std::string_view name, const char* css_class = nullptr) {
    GtkWidget* l = label("");
    name_for(l, name);
    if (css_class) gtk_style_context_add_class(gtk_widget_get_style_context(l), css_class);
    return l;
}

GtkWidget* vbox() {
    GtkWidget* b = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(b), 12);
    return b;
}

GtkWidget* hbox() {
    return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
}

// Setters that touch a widget only when what it shows changes: an idle window redraws nothing.
void set_text(GtkWidget* l, const std::string& s) {
    if (s != gtk_label_get_text(GTK_LABEL(l))) gtk_label_set_text(GTK_LABEL(l), s.c_str());
}
void set_sensitive(GtkWidget* w, bool on) {
    // Compares the widget's own flag, not the effective state that also depends on its parents;
    // the flag is what the setter changes.
    if (gtk_widget_get_sensitive(w) != on) gtk_widget_set_sensitive(w, on);
}
void set_visible(GtkWidget* w, bool on) {
    if (gtk_widget_get_visible(w) != on) gtk_widget_set_visible(w, on);
}
void set_label_shown(GtkWidget* l, const std::string& s) {
    // An empty string hides the label, so it leaves no gap in its box. The text is set first, so
    // that a label which turns visible already holds its new text.
    set_text(l, s);
    set_visible(l, !s.empty());
}

class Window {
  public:
    Window(std::string core_path, CoreProcess started, bool asked);
    ~Window();
    int run();

  private:
    // One command written to QVCore and not yet answered. Answers carry no reference to their
    // command here, so the position in in_flight_ is what links the two.
    struct Sent {
        Line line;
        std::string joined;  // the code or invite of a JOIN
    };
    // What a worker thread leaves for the main loop. worker is the key into threads_ and stops_,
    // while ticket is the model's number for the request and goes back to it with the reply.
    struct Done {
        uint64_t worker;
        uint64_t ticket;
        Action action;
        bool screen_status;  // an answer to SCREEN_STATUS
        Reply reply;
    };

    void build();
    void build_pages();  // the technician's and the phone bridge's pages, built once shown
    void start_core();
    void watch_core();
    void send(Line line, const std::string& command, std::string joined = {});
    void build_files(GtkWidget* outer);
    void choose_files();
    void send_files(const std::vector<std::string>& paths);
    void open_folder();
    void refresh();
    void apply();
    void apply_view();
    // Hands the keyboard focus on when `focused`, its holder before apply_view, lost it.
    void keep_focus(GtkWidget* focused);
    void start_request(Action action);
    void start_worker(uint64_t ticket, Action action, bool screen_status);
    void worker_done();
    void core_output();
    void core_ended(int status);
    void close();
    void stop_watches();
    // The relay settings dialog: shows the relay in force, saves what the user types once it is
    // a usable endpoint.
    void relay_settings();

    static gboolean on_timer(gpointer self);
    static gboolean on_output(gint fd, GIOCondition, gpointer self);
    static gboolean on_errors(gint fd, GIOCondition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition, gpointer self);
    static gboolean on_wake(gint fd, GIOCondition, gpointer self);
    static void on_child(GPid pid, gint status, gpointer self);
    static gboolean on_close_grace(gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_first_draw(GtkWidget*, cairo_t*, gpointer self);

    std::string core_path_;
    Model model_;
    CoreProcess core_;
    std::deque<Sent> in_flight_;  // the lines whose status line has not come yet
    // Each id is 0 while its source is not installed. A callback that ends its own source also
    // zeroes the id, because g_source_remove() must not be called for a source that is already
    // gone.
    guint out_watch_ = 0, err_watch_ = 0, in_watch_ = 0, child_watch_ = 0, timer_ = 0;
    guint wake_watch_ = 0, grace_ = 0;
    // Set once by close() and not reset: from then on start_core() starts nothing, and the end of
    // the process ends the main loop instead of raising the banner.
    bool closing_ = false;

    // Workers: one thread per request through the local control client.
    std::mutex mu_;
    // The one container that worker threads touch, under mu_. The maps below belong to the main
    // thread alone and need no lock.
    std::deque<Done> done_;
    qv::Fd wake_;
    uint64_t workers_ = 0;
    std::map<uint64_t, std::thread> threads_;
    // Shared with the worker, which holds its own reference: the flag stays valid for the thread
    // even if the entry here is erased.
    std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> stops_;
    bool screen_poll_ = false;  // a SCREEN_STATUS is on its way

    GtkWidget* window_ = nullptr;
    GtkWidget* stack_ = nullptr;
    // Handler id of the first "draw", kept so that on_first_draw() can disconnect itself.
    gulong first_draw_ = 0;
    GtkWidget* banner_ = nullptr;
    GtkWidget* banner_text_ = nullptr;
    GtkWidget* banner_button_ = nullptr;
    GtkWidget* status_ = nullptr;
    // Files, below the status on every page.
    GtkWidget* files_ = nullptr;
    GtkWidget* send_file_ = nullptr;
    GtkWidget* cancel_file_ = nullptr;
    GtkWidget* open_folder_ = nullptr;
    GtkWidget* file_text_ = nullptr;
    GtkWidget* file_progress_ = nullptr;
    GtkWidget* file_notice_ = nullptr;
    // Customer.
    GtkWidget* invite_button_ = nullptr;
    GtkWidget* direct_button_ = nullptr;
    GtkWidget* code_caption_ = nullptr;
    GtkWidget* code_ = nullptr;
    GtkWidget* invite_caption_ = nullptr;
    GtkWidget* invite_ = nullptr;
    GtkWidget* copy_ = nullptr;
    GtkWidget* validity_ = nullptr;
    GtkWidget* customer_connected_ = nullptr;
    GtkWidget* customer_intro_ = nullptr;  // how to start, while no technician is connected
    GtkWidget* focus_lost_ = nullptr;      // the control that lost the keyboard focus
    GtkWidget* customer_notice_ = nullptr;
    GtkWidget* end_ = nullptr;
    GtkWidget* extend_ = nullptr;
    GtkWidget* ask_extend_ = nullptr;
    // Technician.
    GtkWidget* entry_ = nullptr;
    GtkWidget* connect_ = nullptr;
    GtkWidget* as_customer_ = nullptr;
    GtkWidget* technician_intro_ = nullptr;
    GtkWidget* join_row_ = nullptr;
    // Holds a value exactly while the window is compact, so it also serves as the record of which
    // of the two layouts is in place.
    std::optional<std::pair<int, int>> full_size_;  // the window's size before it was compact
    std::array<GtkWidget*, kActions.size()> actions_{};
    GtkWidget* result_ = nullptr;
    GtkWidget* screen_status_ = nullptr;
    GtkWidget* technician_notice_ = nullptr;
    // Phone bridge.
    GtkWidget* phone_intro_ = nullptr;
    GtkWidget* pin_ = nullptr;
    GtkWidget* phone_ = nullptr;
    GtkWidget* sharing_ = nullptr;
    GtkWidget* seen_ = nullptr;
    GtkWidget* claim_box_ = nullptr;
    GtkWidget* claim_code_ = nullptr;
    GtkWidget* claim_details_ = nullptr;
    GtkWidget* approve_ = nullptr;
    GtkWidget* phone_stop_ = nullptr;
    GtkWidget* pin_spent_ = nullptr;  // the PIN was used up, and a button for a new one
    GtkWidget* new_pin_ = nullptr;
};

// Takes over a process that may already be running. With asked set, a refresh has gone out to it
// before this point, so an entry is queued for its answer; without that entry watch_core() would
// ask a second time. The eventfd has to exist before build(), which puts a watch on it.
Window::Window(std::string core_path, CoreProcess started, bool asked)
    : core_path_(std::move(core_path)), core_(std::move(started)) {
    if (asked) in_flight_.push_back({Line::refresh, {}});
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    build();
}

Window::~Window() {
    // The flags are raised for all workers before the first join, so that they wind down side by
    // side and the wait is not the sum of their remaining times.
    for (auto& [id, stop] : stops_) stop->store(true);
    // A std::thread destroyed while still joinable ends the program. The workers also use mu_,
    // done_ and wake_, so they have to be finished before those members go.
    for (auto& [id, t] : threads_) t.join();
    stop_watches();
    if (wake_watch_) g_source_remove(wake_watch_);
    if (timer_) g_source_remove(timer_);
    // Emits "destroy", whose handler clears window_ and calls close(); that call returns at once
    // when closing_ is already set.
    if (window_) gtk_widget_destroy(window_);
}

// Builds what the first picture needs: banner, status, files' row and the customer page. The other
// two pages wait for build_pages(). No text from the model is filled in here; the first apply()
// does that before run() shows the window.
void Window::build() {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), text(kTitle).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 600);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    // Destroyed from outside (its X window gone): the same as closing it.
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](Window* w) {
                                 // Cleared before close(), which would otherwise hide a widget
                                 // that is being destroyed, and so that the destructor does not
                                 // destroy it again.
                                 w->window_ = nullptr;
                                 w->close();
                             }),
                             this);

    GtkWidget* outer = vbox();
    gtk_container_add(GTK_CONTAINER(window_), outer);

    banner_ = hbox();
    gtk_style_context_add_class(gtk_widget_get_style_context(banner_), "qv-banner");
    banner_text_ = value_label(tr(kNameNotice));
    gtk_box_pack_start(GTK_BOX(banner_), banner_text_, TRUE, TRUE, 0);
    banner_button_ = gtk_button_new_with_label(text(tr(kRestart)).c_str());
    gtk_widget_set_valign(banner_button_, GTK_ALIGN_CENTER);
    // The same button serves for a failed start and for an ended process; apply_view() only
    // changes its label.
    g_signal_connect_swapped(banner_button_, "clicked",
                             G_CALLBACK(+[](Window* w) { w->start_core(); }), this);
    gtk_box_pack_start(GTK_BOX(banner_), banner_button_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), banner_, FALSE, FALSE, 0);

    // Not selectable: a selectable label that takes the first focus shows its text selected.
    status_ = value_label(tr(kNameStatus));
    gtk_box_pack_start(GTK_BOX(outer), status_, FALSE, FALSE, 0);
    build_files(outer);

    GtkWidget* stack = stack_ = gtk_stack_new();
    // Only the page shown is measured: the others cost nothing until they are chosen.
    gtk_stack_set_homogeneous(GTK_STACK(stack), FALSE);
    GtkWidget* switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), GTK_STACK(stack));
    gtk_widget_set_halign(switcher, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(outer), switcher, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), stack, TRUE, TRUE, 0);

    // Customer.
    GtkWidget* c = vbox();
    customer_intro_ = label(tr(kCustomerIntro));
    gtk_box_pack_start(GTK_BOX(c), customer_intro_, FALSE, FALSE, 0);
    GtkWidget* row = hbox();
    invite_button_ = gtk_button_new_with_label(text(tr(kCreateInvite)).c_str());
    direct_button_ = gtk_button_new_with_label(text(tr(kCreateDirect)).c_str());
    // A short code (with its long form) through the relay; a direct invite for the same network.
    g_signal_connect_swapped(invite_button_, "clicked",
                             G_CALLBACK(+[](Window* w) { w->send(Line::invite, "peer CODE"); }),
                             this);
    g_signal_connect_swapped(direct_button_, "clicked",
                             G_CALLBACK(+[](Window* w) { w->send(Line::direct, "peer DIRECT2"); }),
                             this);
    gtk_box_pack_start(GTK_BOX(row), invite_button_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), direct_button_, FALSE, FALSE, 0);
    GtkWidget* relay_button = gtk_button_new_with_label(text(tr(kRelayButton)).c_str());
    g_signal_connect_swapped(relay_button, "clicked",
                             G_CALLBACK(+[](Window* w) { w->relay_settings(); }), this);
    // Packed from the end, which sets it at the far side of the row, away from the two buttons
    // that create an invite.
    gtk_box_pack_end(GTK_BOX(row), relay_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(c), row, FALSE, FALSE, 0);
    code_caption_ = label(tr(kCodeCaption));
    gtk_box_pack_start(GTK_BOX(c), code_caption_, FALSE, FALSE, 0);
    // One line, never wrapped: a code broken over two lines would be read out wrong.
    code_ = value_label(tr(kNameCode), "qv-offer-code");
    gtk_label_set_line_wrap(GTK_LABEL(code_), FALSE);
    gtk_label_set_selectable(GTK_LABEL(code_), TRUE);
    gtk_box_pack_start(GTK_BOX(c), code_, FALSE, FALSE, 0);
    invite_caption_ = label(tr(kInviteCaption));
    gtk_style_context_add_class(gtk_widget_get_style_context(invite_caption_), "qv-caption");
    gtk_box_pack_start(GTK_BOX(c), invite_caption_, FALSE, FALSE, 0);
    invite_ = value_label(tr(kNameInvite), "qv-invite");
    gtk_label_set_selectable(GTK_LABEL(invite_), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(invite_), PANGO_WRAP_CHAR);
    gtk_box_pack_start(GTK_BOX(c), invite_, FALSE, FALSE, 0);
    row = hbox();
    copy_ = gtk_button_new_with_label(text(tr(kCopy)).c_str());
    g_signal_connect_swapped(copy_, "clicked", G_CALLBACK(+[](Window* w) {
                                 // The long form: it works pasted whole, with no digits to read.
                                 const std::string invite = w->model_.view(qv::now()).invite;
                                 // Read from the model at the click, not from the label, so the
                                 // clipboard gets the invite that is valid in the model now,
                                 // without depending on how the label shows it.
                                 GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                                 gtk_clipboard_set_text(cb, invite.c_str(), -1);
                                 // An X11 clipboard belongs to the program that set it and would
                                 // go with it; this asks the clipboard manager, if there is one,
                                 // to keep the text after the window has closed.
                                 gtk_clipboard_store(cb);
                                 w->model_.invite_copied();
                                 w->apply();
                             }),
                             this);
    gtk_box_pack_start(GTK_BOX(row), copy_, FALSE, FALSE, 0);
    validity_ = value_label(tr(kNameValidity));
    gtk_box_pack_start(GTK_BOX(row), validity_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(c), row, FALSE, FALSE, 0);
    customer_connected_ = label(tr(kCustomerConnected));
    gtk_box_pack_start(GTK_BOX(c), customer_connected_, FALSE, FALSE, 0);
    customer_notice_ = value_label(tr(kNameCustomerNotice), "qv-notice");
    gtk_box_pack_start(GTK_BOX(c), customer_notice_, FALSE, FALSE, 0);
    row = hbox();
    end_ = gtk_button_new_with_label(text(tr(kEnd)).c_str());
    g_signal_connect_swapped(
        end_, "clicked", G_CALLBACK(+[](Window* w) { w->send(Line::stop, "peer STOP"); }), this);
    gtk_box_pack_start(GTK_BOX(row), end_, FALSE, FALSE, 0);
    extend_ = gtk_button_new_with_label(text(tr(kExtend)).c_str());
    g_signal_connect_swapped(extend_, "clicked", G_CALLBACK(+[](Window* w) {
                                 // Asked again at the click: the View depends on the time, and the
                                 // button on screen may be as old as the last tick.
                                 if (w->model_.view(qv::now()).can_extend)
                                     w->send(Line::extend, "peer EXTEND");
                             }),
                             this);
    gtk_box_pack_start(GTK_BOX(row), extend_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(c), row, FALSE, FALSE, 0);
    gtk_stack_add_titled(GTK_STACK(stack), c, "customer", text(tr(kCustomerPage)).c_str());

    // What starts hidden is left out of the first show (and of its layout) until apply() shows
    // it; its own children are shown already, so that showing it shows them.
    for (GtkWidget* w : {banner_, code_caption_, code_, invite_caption_, invite_, copy_, validity_,
                         customer_connected_, customer_notice_, files_, extend_}) {
        // show_all() comes before the no_show_all flag, because GTK skips a widget that carries
        // the flag. The hide() between them leaves the children shown and only the widget itself
        // hidden.
        gtk_widget_show_all(w);
        gtk_widget_hide(w);
        gtk_widget_set_no_show_all(w, TRUE);
    }
    // Lets a finished worker wake the main loop, where worker_done() can touch the model and the
    // widgets; GTK calls have to stay on this thread.
    wake_watch_ = g_unix_fd_add(wake_.get(), G_IO_IN, on_wake, this);
    timer_ = g_timeout_add(kRefreshMs, on_timer, this);
    // The pages not shown first are built shortly after the window was drawn for the first time.
    first_draw_ = g_signal_connect_after(window_, "draw", G_CALLBACK(on_first_draw), this);
}

// Runs once, from the timer that on_first_draw() sets. The window is already on screen, so the new
// pages are shown, given the page remembered from last time and filled by apply() within this one
// call, before the loop draws again.
void Window::build_pages() {
    GtkWidget* row;
    // Technician.
    GtkWidget* t = vbox();
    technician_intro_ = label(tr(kTechnicianIntro));
    gtk_box_pack_start(GTK_BOX(t), technician_intro_, FALSE, FALSE, 0);
    row = join_row_ = hbox();
    entry_ = gtk_entry_new();
    name_for(entry_, tr(kNameEntry));
    gtk_style_context_add_class(gtk_widget_get_style_context(entry_), "qv-entry");
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), text(tr(kInvitePlaceholder)).c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), FALSE);
    g_signal_connect_swapped(
        entry_, "changed", G_CALLBACK(+[](Window* w) {
            // A pasted text with line breaks or tabs (drawn as symbols in the entry) is shown as
            // it will be sent; the change this makes comes back here once, with nothing to do.
            const std::string_view typed = gtk_entry_get_text(GTK_ENTRY(w->entry_));
            if (typed.find_first_of("\n\r\t") != std::string_view::npos) {
                // Text that join_text() cannot read stays in the entry as it was typed and counts
                // as input below; the refusal comes when the user tries to connect.
                if (auto straight = join_text(typed)) {
                    gtk_entry_set_text(GTK_ENTRY(w->entry_), straight->c_str());
                    // Setting the text puts the cursor at the start; -1 moves it behind the last
                    // character, where typing goes on.
                    gtk_editable_set_position(GTK_EDITABLE(w->entry_), -1);
                    // The nested "changed" has already told the model. Returning here also matters
                    // for typed, which views the entry's own buffer and is no longer valid once
                    // the text has been replaced.
                    return;
                }
            }
            w->model_.entry_changed(!typed.empty());
            w->apply();
        }),
        this);
    // Shared by Enter in the entry and by the button. Enter still arrives while the button is
    // insensitive, hence the test of can_connect.
    auto join = +[](Window* w) {
        if (!w->model_.view(qv::now()).can_connect) return;
        auto text = join_text(gtk_entry_get_text(GTK_ENTRY(w->entry_)));
        if (!text) {
            w->model_.refused_invite();
            w->apply();
            return;
        }
        // The text goes along twice: inside the command, and as Sent::joined, so that
        // core_output() can give the model the code this answer belongs to.
        w->send(Line::join, "peer JOIN " + *text, *text);
    };
    g_signal_connect_swapped(entry_, "activate", G_CALLBACK(join), this);
    gtk_box_pack_start(GTK_BOX(row), entry_, TRUE, TRUE, 0);
    connect_ = gtk_button_new_with_label(text(tr(kConnect)).c_str());
    g_signal_connect_swapped(connect_, "clicked", G_CALLBACK(join), this);
    gtk_box_pack_start(GTK_BOX(row), connect_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(t), row, FALSE, FALSE, 0);
    as_customer_ = label(tr(kAsCustomer));
    gtk_box_pack_start(GTK_BOX(t), as_customer_, FALSE, FALSE, 0);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    for (size_t i = 0; i < kActions.size(); ++i) {
        actions_[i] = gtk_button_new_with_label(text(tr(kActionLabels[i])).c_str());
        // The index is stored in the pointer itself, with nothing allocated. Index 0 becomes a
        // null pointer and reads back as 0.
        g_object_set_data(G_OBJECT(actions_[i]), "qv-action", GINT_TO_POINTER(i));
        g_signal_connect(actions_[i], "clicked", G_CALLBACK(+[](GtkWidget* b, Window* w) {
                             auto i = static_cast<size_t>(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "qv-action")));
                             w->start_request(kActions[i].action);
                         }),
                         this);
    }
    // The grid puts each child before the ones attached earlier, and assistive technologies read
    // its children in that order: attached last to first, they read in the buttons' order.
    for (size_t i = kActions.size(); i-- > 0;) {
        // Two columns, filled row by row: i = 5 gives column 5 % 2 = 1 and row 5 / 2 = 2, the
        // right-hand button of the third row.
        gtk_grid_attach(GTK_GRID(grid), actions_[i], static_cast<gint>(i % 2),
                        static_cast<gint>(i / 2), 1, 1);
    }
    gtk_box_pack_start(GTK_BOX(t), grid, FALSE, FALSE, 0);
    ask_extend_ = gtk_button_new_with_label(text(tr(kAskExtend)).c_str());
    gtk_widget_set_halign(ask_extend_, GTK_ALIGN_START);
    g_signal_connect_swapped(ask_extend_, "clicked", G_CALLBACK(+[](Window* w) {
                                 if (w->model_.view(qv::now()).can_ask_extend)
                                     w->send(Line::extend, "peer EXTEND");
                             }),
                             this);
    gtk_box_pack_start(GTK_BOX(t), ask_extend_, FALSE, FALSE, 0);
    // Keeps the show_all() of the page below from showing it; apply_view() shows it while
    // can_ask_extend holds.
    gtk_widget_set_no_show_all(ask_extend_, TRUE);
    screen_status_ = value_label(tr(kNameScreenStatus));
    gtk_box_pack_start(GTK_BOX(t), screen_status_, FALSE, FALSE, 0);
    result_ = value_label(tr(kNameResult));
    gtk_label_set_selectable(GTK_LABEL(result_), TRUE);
    gtk_box_pack_start(GTK_BOX(t), result_, FALSE, FALSE, 0);
    technician_notice_ = value_label(tr(kNameTechnicianNotice), "qv-notice");
    gtk_box_pack_start(GTK_BOX(t), technician_notice_, FALSE, FALSE, 0);
    gtk_stack_add_titled(GTK_STACK(stack_), t, "technician", text(tr(kTechnicianPage)).c_str());

    // Phone bridge.
    GtkWidget* p = vbox();
    phone_intro_ = label(tr(kPhoneIntro));
    gtk_box_pack_start(GTK_BOX(p), phone_intro_, FALSE, FALSE, 0);
    pin_ = value_label(tr(kNamePin), "qv-pin");
    gtk_label_set_selectable(GTK_LABEL(pin_), TRUE);
    gtk_box_pack_start(GTK_BOX(p), pin_, FALSE, FALSE, 0);
    pin_spent_ = value_label(tr(kNamePinSpent), "qv-notice");
    gtk_box_pack_start(GTK_BOX(p), pin_spent_, FALSE, FALSE, 0);
    new_pin_ = gtk_button_new_with_label(text(tr(kNewPin)).c_str());
    gtk_widget_set_halign(new_pin_, GTK_ALIGN_START);
    g_signal_connect_swapped(new_pin_, "clicked",
                             G_CALLBACK(+[](Window* w) { w->send(Line::phone_stop, "stop"); }),
                             this);
    gtk_box_pack_start(GTK_BOX(p), new_pin_, FALSE, FALSE, 0);
    phone_ = value_label(tr(kNamePhone));
    sharing_ = value_label(tr(kNameSharing));
    seen_ = value_label(tr(kNameSeen));
    for (GtkWidget* w : {phone_, sharing_, seen_})
        gtk_box_pack_start(GTK_BOX(p), w, FALSE, FALSE, 0);
    claim_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* frame = gtk_frame_new(text(tr(kClaimHeading)).c_str());
    GtkWidget* inner = vbox();
    gtk_container_add(GTK_CONTAINER(frame), inner);
    claim_code_ = value_label(tr(kNameClaimCode), "qv-code");
    claim_details_ = value_label(tr(kNameClaimDetails));
    gtk_box_pack_start(GTK_BOX(inner), claim_code_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), claim_details_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), label(tr(kClaimAdvice)), FALSE, FALSE, 0);
    approve_ = gtk_button_new_with_label(text(tr(kApprove)).c_str());
    gtk_widget_set_halign(approve_, GTK_ALIGN_START);
    g_signal_connect_swapped(approve_, "clicked", G_CALLBACK(+[](Window* w) {
                                 auto v = w->model_.view(qv::now());
                                 // Permission and code come from the same View, so the code sent
                                 // is the one for which the model allows an approval at this
                                 // moment, even if the label has not been redrawn yet.
                                 if (v.can_approve)
                                     w->send(Line::approve, "approve " + v.claim_code);
                             }),
                             this);
    gtk_box_pack_start(GTK_BOX(inner), approve_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(claim_box_), frame, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(p), claim_box_, FALSE, FALSE, 0);
    phone_stop_ = gtk_button_new_with_label(text(tr(kPhoneStop)).c_str());
    gtk_widget_set_halign(phone_stop_, GTK_ALIGN_START);
    g_signal_connect_swapped(phone_stop_, "clicked",
                             G_CALLBACK(+[](Window* w) { w->send(Line::phone_stop, "stop"); }),
                             this);
    gtk_box_pack_start(GTK_BOX(p), phone_stop_, FALSE, FALSE, 0);
    gtk_stack_add_titled(GTK_STACK(stack_), p, "phone", text(tr(kPhonePage)).c_str());

    // The window had its show_all() before these pages existed, so they need their own. It also
    // has to come before the remembered page is chosen, since a GtkStack switches only to a child
    // that is visible.
    gtk_widget_show_all(t);
    gtk_widget_show_all(p);
    gtk_widget_hide(new_pin_);
    // The page shown last time, and from now on each page chosen for the next start.
    if (auto page = remembered_page(std::getenv("HOME")))
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), page->c_str());
    // Connected after the remembered page was restored, so that restoring it does not write it
    // back.
    g_signal_connect(stack_, "notify::visible-child-name",
                     G_CALLBACK(+[](GtkStack* stack, GParamSpec*, gpointer) {
                         const gchar* name = gtk_stack_get_visible_child_name(stack);
                         // The result is dropped on purpose: a page that could not be remembered
                         // changes nothing for the running window.
                         if (name) (void)remember_page(std::getenv("HOME"), name);
                     }),
                     nullptr);
    // Fills the new widgets from the model now rather than at the next tick, and hides those with
    // nothing to show.
    apply();
}

// Starts QVCore from run() or from the banner's button, and can be called again after each end of
// the process. On success the rest is left to watch_core(); on failure no child watch exists that
// would call core_ended(), so the model is told here and apply() brings up the banner.
void Window::start_core() {
    // A second process is not started beside a running one, and none once the window is closing.
    if (core_.started() || closing_) return;
    model_.core_starting();
    // Entries from an earlier process would be paired with the first lines of the new one. The
    // empty queue also makes watch_core() send its first refresh.
    in_flight_.clear();
    auto started = core_.start(core_path_);
    if (!started) {
        core_.reaped();
        model_.core_ended();
        apply();
        return;
    }
    watch_core();
}

// Ties a started process to the main loop, whether start_core() has just started it or it was
// handed to the constructor. The output and error watches also fire on hang-up, which is how the
// end of either pipe is noticed.
void Window::watch_core() {
    out_watch_ = g_unix_fd_add(core_.output_fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               on_output, this);
    err_watch_ = g_unix_fd_add(core_.error_fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               on_errors, this);
    // The exit is reported through the loop as on_child(), so nothing here waits for the process.
    child_watch_ = g_child_watch_add(core_.pid(), on_child, this);
    // Not empty when the constructor queued the refresh that had been sent before.
    if (in_flight_.empty()) send(Line::refresh, "");  // the first status line, at once
    apply();
}

// The files' row: send (a chooser, or files dropped on the window), the transfer's sentence and
// progress, cancel, and the folder of a received file.
void Window::build_files(GtkWidget* outer) {
    // build() calls this between the status and the stack, so the row stands above the page tabs
    // and stays the same whichever page is chosen. It also makes the whole window a drop target.
    files_ = vbox();
    GtkWidget* row = hbox();
    send_file_ = gtk_button_new_with_label(text(tr(kSendFile)).c_str());
    g_signal_connect_swapped(send_file_, "clicked",
                             G_CALLBACK(+[](Window* w) { w->choose_files(); }), this);
    gtk_box_pack_start(GTK_BOX(row), send_file_, FALSE, FALSE, 0);
    cancel_file_ = gtk_button_new_with_label(text(tr(kCancelFile)).c_str());
    g_signal_connect_swapped(
        cancel_file_, "clicked",
        G_CALLBACK(+[](Window* w) { w->send(Line::file, "peer CANCEL_FILES"); }), this);
    gtk_box_pack_start(GTK_BOX(row), cancel_file_, FALSE, FALSE, 0);
    open_folder_ = gtk_button_new_with_label(text(tr(kOpenFolder)).c_str());
    g_signal_connect_swapped(open_folder_, "clicked",
                             G_CALLBACK(+[](Window* w) { w->open_folder(); }), this);
    gtk_box_pack_start(GTK_BOX(row), open_folder_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(files_), row, FALSE, FALSE, 0);
    file_text_ = value_label(tr(kNameFile));
    gtk_box_pack_start(GTK_BOX(files_), file_text_, FALSE, FALSE, 0);
    file_progress_ = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(files_), file_progress_, FALSE, FALSE, 0);
    file_notice_ = value_label(tr(kNameFileNotice), "qv-notice");
    gtk_box_pack_start(GTK_BOX(files_), file_notice_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(files_), label(tr(kDropHint)), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), files_, FALSE, FALSE, 0);

    // Files dropped on the window go as if chosen.
    static GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
    // With GTK_DEST_DEFAULT_ALL GTK answers the drag's motion and asks for the data at the drop,
    // so a handler for "drag-data-received" is enough.
    gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, &uris, 1, GDK_ACTION_COPY);
    g_signal_connect(window_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint time, Window* w) {
                         std::vector<std::string> paths;
                         if (gchar** list = gtk_selection_data_get_uris(data)) {
                             for (gchar** u = list; *u; ++u) {
                                 // Null for a URI that is no local file, such as one with an http
                                 // scheme; that item is left out and the others still go.
                                 if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                                     paths.emplace_back(path);
                                     g_free(path);
                                 }
                             }
                             g_strfreev(list);
                         }
                         gtk_drag_finish(context, !paths.empty(), FALSE, time);
                         // The window takes drops at any time, also while the files' row is
                         // hidden, so whether files may be sent is decided here.
                         if (w->model_.view(qv::now()).can_send_file) w->send_files(paths);
                     }),
                     this);
}

// The chooser answers through its response signal: the window's own loop runs on meanwhile (no
// nested run), so the status keeps coming in.
void Window::choose_files() {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        text(tr(kChooseFiles)).c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN,
        text(tr(kChooseCancel)).c_str(), GTK_RESPONSE_CANCEL, text(tr(kChooseButton)).c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    // Sending needs a path in the file system, which a remote location may not have.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* d, gint response, Window* w) {
                         std::vector<std::string> paths;
                         // With Cancel, or when the dialog is closed, the list stays empty and
                         // send_files() does nothing.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* n = names; n; n = n->next) {
                                 paths.emplace_back(static_cast<const char*>(n->data));
                                 // GTK hands over both the strings and the list: each string is
                                 // freed once it has been copied, the list itself after the loop.
                                 g_free(n->data);
                             }
                             g_slist_free(names);
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                         w->send_files(paths);
                     }),
                     this);
    gtk_widget_show(chooser);
}

// Each file by its absolute path; a path that holds a line break could not be one command
// line, and is refused by QVCore's answer to what is left of it, so it is not sent at all.
void Window::send_files(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        // Skips this one path and goes on: of "/a/x", "b" and "/a/y" the first and the last are
        // sent.
        if (path.empty() || path.front() != '/' || path.find_first_of("\r\n") != std::string::npos)
            continue;
        // Each file is a command with its own entry in in_flight_, so three files wait for three
        // answers.
        send(Line::file, "peer SEND " + path);
    }
}

// Does nothing when there is no download folder or its path cannot be written as a URI. The
// desktop's default program for folders opens it.
void Window::open_folder() {
    auto folder = qv::files::user_download_folder();
    if (!folder) return;
    if (gchar* uri = g_filename_to_uri(folder->c_str(), nullptr, nullptr)) {
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
        g_free(uri);
    }
}

// The one way a command reaches QVCore. A command that cannot be sent is dropped without an entry
// in in_flight_: an entry with no answer to come would shift the pairing of the answers after it.
void Window::send(Line line, const std::string& command, std::string joined) {
    if (!core_.started()) return;
    if (!core_.send(command)) return;
    in_flight_.push_back({line, std::move(joined)});
    // Some of the input did not fit into the pipe. The watch exists only while there is a rest to
    // write, since an empty pipe is writable all the time and would keep the loop busy.
    if (core_.pending_input() && !in_watch_) {
        in_watch_ = g_unix_fd_add(core_.input_fd(), G_IO_OUT, on_writable, this);
    }
}

void Window::refresh() {
    // One refresh at a time: a QVCore that is slow to answer does not pile up lines.
    if (core_.started() && in_flight_.empty()) send(Line::refresh, "");
    // The screen's status goes through a worker and has its own flag, so a slow answer there does
    // not hold up the refresh above, and no second poll starts before the first has come back.
    if (model_.wants_screen_status() && !screen_poll_) {
        screen_poll_ = true;
        // Ticket 0 and Action::view only fill the parameters: with screen_status true, neither the
        // word sent nor the handling in worker_done() looks at them.
        start_worker(0, Action::view, true);
    }
    // Also without news from QVCore: the View is computed for the current time, so what it says
    // can change from one tick to the next.
    apply();
}

// Runs one of the technician's actions: checks it against the model, gets a ticket, and leaves the
// wait for the reply to a worker, so the window stays responsive.
void Window::start_request(Action action) {
    auto v = model_.view(qv::now());
    // The value of an Action is used as an index here, while apply_view() uses the button's index
    // for the same array. Both agree only as long as each action's value equals its row in
    // kActions.
    if (!v.can_act[static_cast<size_t>(action)]) return;
    if (action == Action::stop) {
        // Done before the worker for the stop itself is started, so that its own flag stays false.
        // A poll of the screen's status is told to end as well.
        for (auto& [id, stop] : stops_) stop->store(true);  // a request still polled ends
    }
    uint64_t ticket = model_.request_started(action, qv::now());
    start_worker(ticket, action, false);
    apply();
}

// Called on the main thread. The thread it starts touches neither widgets nor the model: it runs
// the request, leaves a Done under the lock and signals wake_. worker_done() then joins it and
// erases its entries.
void Window::start_worker(uint64_t ticket, Action action, bool screen_status) {
    // Counts up from 1 and is not reused, so an entry in threads_ or stops_ belongs to one worker.
    uint64_t id = ++workers_;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stops_[id] = stop;
    // The lambda copies what it needs, because the parameters are gone once this function returns.
    // worker_done() runs on this same thread, so it cannot look for the entry before this
    // assignment has finished.
    threads_[id] = std::thread([this, id, ticket, action, screen_status, stop] {
        Local local = [](std::string_view word) { return peer::local(word); };
        Pause pause = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
        Reply reply =
            run_request(screen_status ? "SCREEN_STATUS" : word_of(action), local, pause, *stop);
        {
            std::lock_guard lock(mu_);
            done_.push_back({id, ticket, action, screen_status, std::move(reply)});
        }
        // An eventfd takes integers of exactly eight bytes and adds them to its counter. It is
        // written after the result is queued, so whoever is woken finds it there. The "!" keeps
        // compilers quiet that warn about an unused result even under a cast to void.
        uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    });
}

// Takes in the replies of finished workers on the main thread. Signals add up: two workers done
// before the loop comes round leave the counter at 2, one read sets it back to 0, and both results
// are in the queue swapped out below.
void Window::worker_done() {
    uint64_t count;
    (void)!::read(wake_.get(), &count, sizeof count);
    // The counter is read before the queue is emptied. The other way round, a result queued in
    // between would lose its signal and lie there until another worker finished.
    std::deque<Done> done;
    {
        // Only the swap happens under the lock, so workers that finish meanwhile are not held up
        // by the joins and the model.
        std::lock_guard lock(mu_);
        done.swap(done_);
    }
    for (auto& d : done) {
        // The wait is short: the worker has queued its result already and has only the signal left
        // to write. Its map entries can go only after the join.
        threads_[d.worker].join();
        threads_.erase(d.worker);
        stops_.erase(d.worker);
        if (d.screen_status) {
            // Allows refresh() to send the next poll, whatever the reply was.
            screen_poll_ = false;
            model_.screen_status(d.reply);
        } else {
            // The ticket lets the model tell which request this reply answers; several may have
            // been under way.
            model_.request_done(d.ticket, d.action, d.reply, qv::now());
        }
    }
    apply();
}

// Pairs the lines QVCore wrote with the commands sent, first with first. With a join and then a
// refresh in flight, the first line is taken as the answer to the join and the second as the
// answer to the refresh. Called by the output watch, by run() before the loop, and by core_ended()
// for the last lines.
void Window::core_output() {
    std::vector<std::string> lines;
    auto read = core_.read_lines(lines);
    auto now = qv::now();
    for (const auto& l : lines) {
        // A line that comes while nothing is in flight counts as the answer to a plain refresh,
        // with no code attached.
        Sent sent{Line::refresh, {}};
        if (!in_flight_.empty()) {
            sent = std::move(in_flight_.front());
            in_flight_.pop_front();
        }
        if (auto status = parse_status_line(l)) {
            model_.answered(sent.line, *status, now, sent.joined);
        } else {
            model_.core_line(l);
        }
    }
    if (read == CoreProcess::Read::end) out_watch_ = 0;  // on_output removes the watch
    // Without a complete line the model has not changed, so there is nothing to draw.
    if (!lines.empty()) apply();
}

// For the sources that belong to one process. The timer and the wake watch are left out, as they
// go on working after QVCore has ended and when it is started again.
void Window::stop_watches() {
    for (guint* w : {&out_watch_, &err_watch_, &in_watch_, &child_watch_, &grace_}) {
        if (*w) g_source_remove(*w);
        *w = 0;
    }
}

// The end of the process, expected or not. Its last output is read first, so that the model has
// its final status before it is told of the end; then either the main loop quits or the banner
// offers a restart.
void Window::core_ended(int) {
    child_watch_ = 0;               // the watch that called us goes by itself
    if (out_watch_) core_output();  // the last status lines it wrote before it ended
    stop_watches();
    core_.reaped();
    // Commands still waiting get no answer any more. Left in the queue, they would also keep
    // refresh() from asking again.
    in_flight_.clear();
    model_.core_ended();
    // close() has hidden the window and was waiting for this exit.
    if (closing_) {
        gtk_main_quit();
        return;
    }
    apply();
}

void Window::relay_settings() {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        text(tr(kRelayTitle)).c_str(), GTK_WINDOW(window_), GTK_DIALOG_MODAL,
        text(tr(kCancel)).c_str(), GTK_RESPONSE_CANCEL, text(tr(kSave)).c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    GtkWidget* prompt = gtk_label_new(text(tr(kRelayPrompt)).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(prompt), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(prompt), 60);
    gtk_label_set_xalign(GTK_LABEL(prompt), 0);
    gtk_box_pack_start(GTK_BOX(area), prompt, FALSE, FALSE, 0);
    GtkWidget* entry = gtk_entry_new();
    name_for(entry, tr(kRelayEntryName));
    // Enter in the entry then counts as Save, the dialog's default response.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    auto current = channel::relay_setting();
    gtk_entry_set_text(GTK_ENTRY(entry),
                       current ? current->c_str() : std::string(channel::kDefaultRelay).c_str());
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
    GtkWidget* problem = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(problem), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(problem), 60);
    gtk_label_set_xalign(GTK_LABEL(problem), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(problem), "qv-notice");
    name_for(problem, tr(kRelayProblemName));
    // With the environment variable set, the notice stands there from the start, before the user
    // types anything.
    if (std::getenv(channel::kRelaySetting))
        gtk_label_set_text(GTK_LABEL(problem), text(tr(kRelayOverridden)).c_str());
    gtk_box_pack_start(GTK_BOX(area), problem, FALSE, FALSE, 0);
    // Answered through its response signal: a nested main loop would hold up whoever pressed the
    // button (the accessibility bus waits for the press to return).
    struct Parts {
        Window* window;
        GtkWidget* entry;
        GtkWidget* problem;
    };
    // The dialog owns the Parts: GLib calls the deleter when the dialog is finalised, so whichever
    // way it is closed they are freed once, and the response handler can use them until then.
    g_object_set_data_full(
        G_OBJECT(dialog), "qv-parts", new Parts{this, entry, problem},
        +[](gpointer p) { delete static_cast<Parts*>(p); });
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer) {
            auto* parts = static_cast<Parts*>(g_object_get_data(G_OBJECT(d), "qv-parts"));
            // Cancel and closing the dialog skip this block and go straight to the destroy below.
            if (response == GTK_RESPONSE_ACCEPT) {
                auto endpoint = relay_entry(gtk_entry_get_text(GTK_ENTRY(parts->entry)));
                // Here, and when saving fails, the handler returns without destroying the dialog:
                // the text stays in the entry with the reason under it, and the user can correct
                // it or try again.
                if (!endpoint) {
                    gtk_label_set_text(GTK_LABEL(parts->problem), text(tr(kRelayInvalid)).c_str());
                    return;
                }
                if (!channel::save_user_relay(*endpoint)) {
                    gtk_label_set_text(GTK_LABEL(parts->problem), text(tr(kRelayNotSaved)).c_str());
                    return;
                }
                // The model hears of the relay only after it has been saved.
                parts->window->model_.relay_saved(*endpoint);
                parts->window->apply();
            }
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        nullptr);
    gtk_widget_show_all(dialog);
}

// Begins an orderly end and returns at once. The window disappears now, while the main loop runs
// on until QVCore has exited; closing its input is the request to end, and the grace timer is for
// a process that does not follow it.
void Window::close() {
    // Reached from the close button and again from "destroy"; the second call must not start
    // another grace timer.
    if (closing_) return;
    closing_ = true;
    if (window_) gtk_widget_hide(window_);
    // With no process there will be no exit to end the loop, so it is ended here.
    if (!core_.started()) {
        gtk_main_quit();
        return;
    }
    // The watch goes before its descriptor is closed, since the loop must not poll a closed
    // descriptor.
    if (in_watch_) g_source_remove(in_watch_);
    in_watch_ = 0;
    core_.close_input();  // QVCore ends, removing its session file; on_child quits the loop
    grace_ = g_timeout_add(kCloseGraceMs, on_close_grace, this);
}

// The only caller of apply_view(). The focus is noted first, because GTK may take it from a widget
// while that widget is being disabled or hidden.
void Window::apply() {
    GtkWidget* focused = window_ ? gtk_window_get_focus(GTK_WINDOW(window_)) : nullptr;
    apply_view();
    keep_focus(focused);
}

void Window::keep_focus(GtkWidget* focused) {
    // A control that has just turned insensitive (the button that was pressed) loses the
    // keyboard focus: hand it to what comes next on its page, now or once it can act.
    if (focused && (!gtk_widget_is_sensitive(focused) || !gtk_widget_get_visible(focused)))
        focus_lost_ = focused;
    // Also goes on in later calls: a control that lost the focus earlier and found no successor is
    // still remembered here.
    if (!focus_lost_) return;
    // Null stands for a widget of a page not built yet. These two checks take the parents into
    // account, unlike the getters used in the setters above.
    auto usable = [](GtkWidget* w) {
        return w && gtk_widget_is_visible(w) && gtk_widget_is_sensitive(w);
    };
    // The control itself once it can act again (a request answered), else the next one; never
    // "Disconnetti" or "Termina desktop", which a key pressed later would trigger unawares.
    std::vector<GtkWidget*> next{focus_lost_};
    // Controls of the customer page look for a successor there; a control from anywhere else gets
    // the technician's list.
    if (focus_lost_ == invite_button_ || focus_lost_ == direct_button_ || focus_lost_ == end_ ||
        focus_lost_ == copy_ || focus_lost_ == extend_) {
        next.insert(next.end(), {copy_, end_, invite_button_});
    } else {
        for (const auto& row : kActions) {
            if (row.action != Action::stop && row.action != Action::end_screen)
                next.push_back(actions_[static_cast<size_t>(row.action)]);
        }
        // Last in line, so the entry is reached only when the control itself and the actions
        // listed before it cannot act.
        next.push_back(entry_);
    }
    // The first usable control gets the focus and ends the search. If there is none, focus_lost_
    // stays set and the next apply() tries again, at the latest with the next tick.
    for (GtkWidget* w : next) {
        if (!usable(w)) continue;
        gtk_widget_grab_focus(w);
        focus_lost_ = nullptr;
        return;
    }
}

// Brings every built widget in line with one View, taken once so that the parts shown agree with
// each other. It can run as often as needed: the setters leave unchanged widgets alone.
void Window::apply_view() {
    View v = model_.view(qv::now());
    const bool failed = v.core == Core::start_failed, ended = v.core == Core::ended;
    set_visible(banner_, failed || ended);
    set_text(banner_text_, failed  ? text(v.start_failure)
                           : ended ? text(tr(kCoreEnded))
                                   : std::string());
    const std::string button = text(failed ? tr(kRetry) : tr(kRestart));
    if (button != gtk_button_get_label(GTK_BUTTON(banner_button_)))
        gtk_button_set_label(GTK_BUTTON(banner_button_), button.c_str());
    // Empty while the banner is up, so the two do not give different accounts of the same process.
    set_label_shown(status_, failed || ended ? std::string() : v.status);

    set_sensitive(invite_button_, v.can_invite);
    set_sensitive(direct_button_, v.can_invite);
    set_visible(code_caption_, !v.code.empty());
    set_label_shown(code_, v.code);
    set_visible(invite_caption_, !v.invite.empty());
    set_label_shown(invite_, v.invite);
    set_visible(copy_, !v.invite.empty());
    set_sensitive(copy_, v.can_copy);
    set_label_shown(validity_, v.validity);
    set_visible(customer_connected_, v.customer_connected);
    set_visible(customer_intro_, !v.customer_connected);
    set_label_shown(customer_notice_, v.customer_notice);
    GtkStyleContext* notice = gtk_widget_get_style_context(customer_notice_);
    // The label was built as a failure, in class "qv-notice", and the classes change only when the
    // kind of notice does. For a success the class is there and the flag is false, so "qv-notice"
    // gives way to "qv-done"; at the next success nothing differs and nothing is touched.
    if (gtk_style_context_has_class(notice, "qv-notice") != v.customer_notice_failure) {
        gtk_style_context_remove_class(notice, v.customer_notice_failure ? "qv-done" : "qv-notice");
        gtk_style_context_add_class(notice, v.customer_notice_failure ? "qv-notice" : "qv-done");
    }
    set_sensitive(end_, v.can_end);
    set_visible(extend_, v.can_extend);

    set_visible(files_, v.can_send_file || v.file.has_value());
    set_sensitive(send_file_, v.can_send_file);
    set_visible(cancel_file_, v.can_cancel_file);
    set_visible(open_folder_, v.can_open_folder);
    set_label_shown(file_text_, v.file ? v.file->text : std::string());
    // The bar goes once the transfer has ended, while the sentence above stays as long as the View
    // has a file.
    set_visible(file_progress_, v.file && !v.file->ended());
    // The size is the divisor, so an empty file must not get this far. With 512 of 2048 bytes done
    // the bar stands at 0.25.
    if (v.file && v.file->size > 0)
        gtk_progress_bar_set_fraction(
            GTK_PROGRESS_BAR(file_progress_),
            static_cast<double>(v.file->done) / static_cast<double>(v.file->size));
    set_label_shown(file_notice_, v.file_notice);

    if (!entry_) return;  // the other pages are not built yet
    set_sensitive(entry_, v.can_edit_invite);
    set_sensitive(connect_, v.can_connect);
    set_visible(as_customer_, v.as_customer);
    // True only when the layout has to change, so a size the user sets by hand in between is not
    // undone at every tick.
    if (v.compact != full_size_.has_value()) {
        // Compact: as low as its content, so that the viewer finds room beside it; then back to
        // the size it had.
        int width = 0, height = 0;
        // Read before the rows are hidden or shown, so it is the size the user last saw.
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        set_visible(technician_intro_, !v.compact);
        set_visible(join_row_, !v.compact);
        if (v.compact) {
            full_size_ = std::pair{width, height};
            // A height of 1 asks for less than is possible, and GTK stops at the least the content
            // needs. A window of 640 by 600 keeps its width of 640, and full_size_ holds both
            // numbers for the way back.
            gtk_window_resize(GTK_WINDOW(window_), width, 1);
        } else {
            gtk_window_resize(GTK_WINDOW(window_), full_size_->first, full_size_->second);
            full_size_.reset();
        }
    }
    // Relies on can_act, actions_ and kActions having the same order.
    for (size_t i = 0; i < actions_.size(); ++i) set_sensitive(actions_[i], v.can_act[i]);
    set_visible(ask_extend_, v.can_ask_extend);
    set_label_shown(result_, v.result);
    set_label_shown(screen_status_, v.screen_status);
    set_label_shown(technician_notice_, v.technician_notice);

    set_visible(phone_intro_, !v.pin.empty());  // no PIN to enter while QVCore is not running
    set_label_shown(pin_, v.pin);
    set_label_shown(pin_spent_, v.pin_spent ? text(tr(kPinSpent)) : std::string());
    set_visible(new_pin_, v.pin_spent);
    set_text(phone_, v.phone);
    set_label_shown(sharing_, v.sharing);
    set_label_shown(seen_, v.seen);
    set_visible(claim_box_, v.claim);
    set_text(claim_code_, v.claim_code);
    set_text(claim_details_, v.claim_details);
    set_sensitive(approve_, v.can_approve);
    set_sensitive(phone_stop_, v.can_phone_stop);
}

// Prepares the first state, then stays in the main loop until close() or core_ended() quits it. If
// QVCore could not be started the loop runs all the same, with the banner offering another try.
int Window::run() {
    if (core_.started()) {
        watch_core();   // started before the window was built
        core_output();  // its first status line, when it is there already (never waits)
    } else {
        start_core();
    }
    gtk_widget_show_all(window_);  // the first show has the first status, not a placeholder
    gtk_main();
    return 0;
}

// Continues for as long as the window object lives; the destructor removes it.
gboolean Window::on_timer(gpointer self) {
    static_cast<Window*>(self)->refresh();
    return G_SOURCE_CONTINUE;
}

gboolean Window::on_output(gint, GIOCondition, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->core_output();
    // core_output() sets the id to 0 when the output has ended, and the answer here then removes
    // the source.
    return w->out_watch_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// The error pipe has to be read even though nothing from it is shown: a process that writes to a
// full pipe blocks, and QVCore would stop answering.
gboolean Window::on_errors(gint, GIOCondition, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (w->core_.drain_errors() == CoreProcess::Read::end) {
        w->err_watch_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Writes the rest of a command that did not fit into the pipe. Once flush() reports success or the
// process is gone the watch ends, and send() sets a new one when input is left over again.
gboolean Window::on_writable(gint, GIOCondition, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (w->core_.flush() || !w->core_.started()) {
        w->in_watch_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean Window::on_wake(gint, GIOCondition, gpointer self) {
    static_cast<Window*>(self)->worker_done();
    return G_SOURCE_CONTINUE;
}

// Called by GLib once the process has exited and its status has been collected, so no zombie is
// left behind.
void Window::on_child(GPid pid, gint status, gpointer self) {
    g_spawn_close_pid(pid);
    static_cast<Window*>(self)->core_ended(status);
}

gboolean Window::on_close_grace(gpointer self) {
    auto* w = static_cast<Window*>(self);
    // The source ends with this call, so its id is cleared for stop_watches(), which runs when the
    // killed process is reported.
    w->grace_ = 0;
    if (w->core_.started()) ::kill(w->core_.pid(), SIGKILL);  // on_child reaps it and quits
    return G_SOURCE_REMOVE;
}

gboolean Window::on_first_draw(GtkWidget*, cairo_t*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Disconnected first, so the pages are built once and not again at each redraw.
    g_signal_handler_disconnect(w->window_, w->first_draw_);
    // A moment later: the first status is read and answered (also to assistive technologies)
    // before the other pages take the main loop for a few milliseconds.
    g_timeout_add(
        kPagesAfterMs,
        +[](gpointer self) -> gboolean {
            auto* w = static_cast<Window*>(self);
            if (!w->window_ || w->closing_) return G_SOURCE_REMOVE;  // closed meanwhile
            // The icon theme is read for the window's icon once the window is there.
            gtk_window_set_icon_name(GTK_WINDOW(w->window_), "quorvane");
            w->build_pages();
            return G_SOURCE_REMOVE;
        },
        w);
    // FALSE lets the drawing go on as usual.
    return FALSE;
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->close();
    // TRUE keeps GTK from destroying the window itself: close() has hidden it, and it has to exist
    // until QVCore has ended and the destructor removes it.
    return TRUE;
}

}  // namespace

// Blocks until the window has been closed. GTK has to be initialised by the caller, since the
// constructor already creates widgets. Window lives on this stack, so before the function returns
// its destructor has stopped and joined the workers.
int run_window(const std::string& core_path, CoreProcess started, bool asked) {
    Window window(core_path, std::move(started), asked);
    return window.run();
}

}  // namespace qv::app
