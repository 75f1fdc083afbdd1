// The X11 clipboard: the CLIPBOARD selection on $DISPLAY, through a connection and a hidden window
// of its own. XFixes tells when another program takes the selection; its text is then asked as
// UTF8_STRING (else text/plain;charset=utf-8), also in increments (INCR) as large texts come.
// While a text set here is held, requests for TARGETS and for both text targets are answered.
// The PRIMARY selection is never read nor taken.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "core/src/clipboard/desktop.h"
#include "core/src/clipboard/handover.h"
#include "core/src/clipboard/messages.h"
#include "core/src/input/session_x11.h"

namespace qv::clipboard {
namespace {

// A text being read from another program.
struct Reading {
    Atom target = None;
    Time at = CurrentTime;
    bool incr = false;
    bool too_large = false;
    std::string text;
};

class X11Clipboard {
  public:
    X11Clipboard(input::x11::Connection connection, int fixes_event,
                 std::shared_ptr<Handover> shared, Desktop::Copied copied)
        : connection_(std::move(connection)),
          d_(connection_.display()),
          fixes_event_(fixes_event),
          shared_(std::move(shared)),
          copied_(std::move(copied)) {
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        utf8_ = XInternAtom(d_, "UTF8_STRING", False);
        plain_ = XInternAtom(d_, "text/plain;charset=utf-8", False);
        targets_ = XInternAtom(d_, "TARGETS", False);
        incr_ = XInternAtom(d_, "INCR", False);
        property_ = XInternAtom(d_, "QUORVANE_CLIPBOARD", False);
        XSetWindowAttributes a{};
        a.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, CopyFromParent,
                                InputOnly, CopyFromParent, CWEventMask, &a);
        XFixesSelectSelectionInput(d_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
        // A property reply must fit one request; larger texts are not served.
        long units = XExtendedMaxRequestSize(d_);
        if (units == 0) units = XMaxRequestSize(d_);
        max_reply_ = static_cast<size_t>(units) * 4 - 64;
        XFlush(d_);
    }

    ~X11Clipboard() {
        if (!connection_.lost()) XDestroyWindow(d_, window_);
        // Connections open and close one at a time in the process (see display_mutex).
        std::lock_guard lock(input::x11::display_mutex());
        std::optional<input::x11::Connection> closing(std::move(connection_));
        closing.reset();
    }

    void run() {
        pollfd p[2] = {{ConnectionNumber(d_), POLLIN, 0}, {shared_->wake_read.get(), POLLIN, 0}};
        while (!shared_->stop.load() && !connection_.lost()) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                handle(e);
            }
            take_new_text();
            XFlush(d_);
            p[0].revents = p[1].revents = 0;
            // A lost server is seen within a second even when its descriptor stays quiet.
            if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        }
    }

  private:
    void take_new_text() {
        std::optional<std::string> text = shared_->take();
        if (!text) return;
        held_ = std::move(*text);
        XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
        owning_ = XGetSelectionOwner(d_, clipboard_) == window_;
    }

    void handle(XEvent& e) {
        if (e.type == fixes_event_ + XFixesSelectionNotify) {
            auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(e);
            if (n.selection != clipboard_ || n.owner == window_ || n.owner == None) return;
            // Another program copied: its text is asked for, the earlier reading forgotten.
            owning_ = false;
            read_.reset();
            ask(utf8_, n.selection_timestamp);
            return;
        }
        switch (e.type) {
            case SelectionNotify:
                answered(e.xselection);
                return;
            case PropertyNotify:
                if (read_ && read_->incr && e.xproperty.window == window_ &&
                    e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue)
                    increment();
                return;
            case SelectionRequest:
                serve(e.xselectionrequest);
                return;
            case SelectionClear:
                if (e.xselectionclear.selection == clipboard_) owning_ = false;
                return;
            default:
                return;
        }
    }

    void ask(Atom target, Time at) {
        read_.emplace();
        read_->target = target;
        read_->at = at;
        XDeleteProperty(d_, window_, property_);
        XConvertSelection(d_, clipboard_, target, property_, window_, at);
    }

    // Reads the property with its deletion; false when it is not there. `bytes_after` tells of
    // more than kMaxText bytes.
    bool take_property(Atom& type, std::string& out, bool& over) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const long units = static_cast<long>(kMaxText / 4 + 2);
        if (XGetWindowProperty(d_, window_, property_, 0, units, True, AnyPropertyType, &actual,
                               &format, &items, &after, &data) != Success)
            return false;
        type = actual;
        over = after > 0;
        if (data && actual != None && format == 8) out.assign(reinterpret_cast<char*>(data), items);
        if (data) XFree(data);
        return actual != None;
    }

    void answered(const XSelectionEvent& e) {
        if (!read_ || e.requestor != window_ || e.selection != clipboard_) return;
        if (e.property == None) {
            // The program does not offer that target: the other text target, then nothing.
            if (read_->target == utf8_) {
                ask(plain_, read_->at);
            } else {
                read_.reset();
            }
            return;
        }
        Atom type = None;
        std::string text;
        bool over = false;
        if (!take_property(type, text, over)) {
            read_.reset();
            return;
        }
        if (type == incr_) {
            // The text comes in pieces, each announced by a new value of the property.
            read_->incr = true;
            return;
        }
        if (type != utf8_ && type != plain_) {
            read_.reset();
            return;
        }
        const bool too_large = over || text.size() > kMaxText;
        deliver(std::move(text), too_large);
    }

    void increment() {
        Atom type = None;
        std::string piece;
        bool over = false;
        if (!take_property(type, piece, over)) return;
        if (piece.empty()) {
            std::string text = std::move(read_->text);
            const bool too_large = read_->too_large;
            deliver(std::move(text), too_large);
            return;
        }
        if (read_->too_large) return;  // read to its end, kept no more
        if (over || read_->text.size() + piece.size() > kMaxText) {
            read_->too_large = true;
            read_->text.clear();
            return;
        }
        read_->text += piece;
    }

    void deliver(std::string text, bool too_large) {
        read_.reset();
        Copy c;
        c.too_large = too_large;
        if (!too_large) c.text = std::move(text);
        copied_(std::move(c));
    }

    void serve(const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = r.display;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        // An obsolete client names no property: the target is used in its place.
        const Atom property = r.property == None ? r.target : r.property;
        if (owning_ && r.selection == clipboard_ && r.owner == window_) {
            if (r.target == targets_) {
                const Atom offered[] = {targets_, utf8_, plain_};
                XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 3);
                reply.property = property;
            } else if ((r.target == utf8_ || r.target == plain_) && held_.size() <= max_reply_) {
                XChangeProperty(d_, r.requestor, property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(held_.data()),
                                static_cast<int>(held_.size()));
                reply.property = property;
            }
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    input::x11::Connection connection_;
    Display* d_;
    int fixes_event_;
    std::shared_ptr<Handover> shared_;
    Desktop::Copied copied_;
    Window window_ = None;
    Atom clipboard_, utf8_, plain_, targets_, incr_, property_;
    size_t max_reply_ = 0;
    std::string held_;
    bool owning_ = false;
    std::optional<Reading> read_;
};

}  // namespace

qv::Result<std::unique_ptr<Desktop>> open_x11(Desktop::Copied copied) {
    auto handover = make_handover();
    if (!handover) return handover.error();
    std::shared_ptr<Handover> shared = std::move(*handover);
    std::unique_ptr<X11Clipboard> clipboard;
    {
        std::lock_guard lock(input::x11::display_mutex());
        auto connection = input::x11::Connection::open("");
        if (!connection) return std::make_error_code(std::errc::not_supported);
        int event_base = 0, error_base = 0;
        if (!XFixesQueryExtension(connection->display(), &event_base, &error_base))
            return std::make_error_code(std::errc::not_supported);
        clipboard = std::make_unique<X11Clipboard>(std::move(*connection), event_base, shared,
                                                   std::move(copied));
    }
    return run_detached(std::move(clipboard), std::move(shared));
}

}  // namespace qv::clipboard
