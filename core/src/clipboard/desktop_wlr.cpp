// The clipboard of a wlroots compositor (sway and its kin) through the data-control protocol: a
// data device on the first seat tells of every new selection; a text selection is read through a
// pipe as text/plain;charset=utf-8 (else UTF8_STRING), and a text set here is offered under both
// types by a source of our own until another program takes the selection. The primary selection
// is never asked for (the protocol is bound at version 1, which has none).
#include <data-control-client-protocol.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/monitors_wayland.h"
#include "core/src/clipboard/desktop.h"
#include "core/src/clipboard/handover.h"
#include "core/src/clipboard/messages.h"

namespace qv::clipboard {
namespace {

// In order of preference: read takes the first of these that the other program offers.
constexpr const char* kUtf8Types[] = {"text/plain;charset=utf-8", "UTF8_STRING"};
// A program that offers a text must hand it over, and one that pastes must take it, within this.
constexpr int kPipeWaitMs = 2000;

// The text types one offer names, gathered as its "offer" events come.
struct Offer {
    std::vector<std::string> types;
};

// Owns the display connection and the protocol objects on it. Once run starts, the callbacks and
// the pipe transfers happen on its thread, so the members need no lock; new texts and the stop
// flag come in through shared_.
class WlrClipboard {
  public:
    WlrClipboard(wl_display* display, wayland::Globals globals, wl_seat* seat,
                 zwlr_data_control_manager_v1* manager, std::shared_ptr<Handover> shared,
                 Desktop::Copied copied)
        : display_(display),
          globals_(std::move(globals)),
          seat_(seat),
          manager_(manager),
          shared_(std::move(shared)),
          copied_(std::move(copied)) {
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
        zwlr_data_control_device_v1_add_listener(device_, &kDevice, this);
    }

    ~WlrClipboard() {
        // The protocol objects go before the display, whose connection they need in order to send
        // their destroy requests.
        if (source_) zwlr_data_control_source_v1_destroy(source_);
        if (current_) drop_offer(current_);
        zwlr_data_control_device_v1_destroy(device_);
        zwlr_data_control_manager_v1_destroy(manager_);
        wl_seat_destroy(seat_);
        wl_registry_destroy(globals_.registry);
        wl_display_disconnect(display_);
    }

    void run() {
        pollfd p[2] = {{wl_display_get_fd(display_), POLLIN, 0},
                       {shared_->wake_read.get(), POLLIN, 0}};
        while (!shared_->stop.load() && !finished_) {
            take_new_text();
            // prepare_read refuses while events are queued, so they are dispatched first;
            // otherwise poll could sleep with events still unhandled. Once it succeeds, each path
            // must go through read_events or cancel_read before the next round.
            while (wl_display_prepare_read(display_) != 0) {
                if (wl_display_dispatch_pending(display_) < 0) return;
            }
            // Sends the requests that take_new_text and the callbacks queued. EAGAIN only means
            // the socket is full, and the rest goes out in a later round.
            if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(display_);
                return;
            }
            // A poll cut short by EINTR does not fill in revents, so flags from the previous round
            // would be acted on again.
            p[0].revents = p[1].revents = 0;
            // There is no timeout: a new text or a stop is noticed only when the wake pipe or the
            // display ends the wait.
            if (::poll(p, 2, -1) < 0 && errno != EINTR) {
                wl_display_cancel_read(display_);
                return;
            }
            if (p[0].revents & POLLIN) {
                if (wl_display_read_events(display_) < 0) return;
            } else {
                wl_display_cancel_read(display_);
            }
            if (p[0].revents & (POLLERR | POLLHUP)) return;
            if (wl_display_dispatch_pending(display_) < 0) return;
        }
    }

  private:
    void take_new_text() {
        std::optional<std::string> text = shared_->take();
        if (!text) return;
        held_ = std::move(*text);
        // Each text needs a new source, since the protocol lets a source be set as the selection
        // only once.
        if (source_) zwlr_data_control_source_v1_destroy(source_);
        source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
        zwlr_data_control_source_v1_add_listener(source_, &kSource, this);
        for (const char* type : kUtf8Types) zwlr_data_control_source_v1_offer(source_, type);
        zwlr_data_control_device_v1_set_selection(device_, source_);
        // The compositor tells every device of the new selection, this one too: that offer is
        // our own text.
        own_selection_pending_ = true;
    }

    static void drop_offer(zwlr_data_control_offer_v1* offer) {
        // The Offer from on_data_offer hangs on the proxy as its user data, so it must be fetched
        // and freed before the proxy is destroyed.
        delete static_cast<Offer*>(wl_proxy_get_user_data(reinterpret_cast<wl_proxy*>(offer)));
        zwlr_data_control_offer_v1_destroy(offer);
    }

    static void on_data_offer(void*, zwlr_data_control_device_v1*,
                              zwlr_data_control_offer_v1* offer) {
        // The type events follow directly and come before the selection event, so the listener
        // must be attached now. drop_offer frees the Offer.
        zwlr_data_control_offer_v1_add_listener(offer, &kOffer, new Offer);
    }

    static void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* type) {
        static_cast<Offer*>(data)->types.emplace_back(type);
    }

    static void on_selection(void* data, zwlr_data_control_device_v1*,
                             zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WlrClipboard*>(data);
        // A new selection makes the former offer invalid, so it is dropped even when the new one
        // is null, which means an empty clipboard.
        if (self->current_) drop_offer(self->current_);
        self->current_ = offer;
        // Our own offer is kept in current_ but not read: read would wait on a pipe that on_send
        // has to fill from this same thread, and would give up only after kPipeWaitMs.
        const bool own = std::exchange(self->own_selection_pending_, false);
        if (!offer || own) return;
        self->read(offer);
    }

    static void on_finished(void* data, zwlr_data_control_device_v1*) {
        static_cast<WlrClipboard*>(data)->finished_ = true;
    }

    // Reads the text of another program's selection, if it offers a UTF-8 text type.
    void read(zwlr_data_control_offer_v1* offer) {
        const auto& types =
            static_cast<Offer*>(wl_proxy_get_user_data(reinterpret_cast<wl_proxy*>(offer)))->types;
        const char* chosen = nullptr;
        for (const char* type : kUtf8Types) {
            if (std::find(types.begin(), types.end(), type) != types.end()) {
                chosen = type;
                break;
            }
        }
        if (!chosen) return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        qv::Fd in(fds[0]);
        // libwayland duplicates the descriptor for the request, so our write end is closed right
        // after. Left open, it would keep the loop below from ever seeing the end of the text.
        zwlr_data_control_offer_v1_receive(offer, chosen, fds[1]);
        ::close(fds[1]);
        // The loop below does not go back to run, so without this flush the request would stay in
        // the buffer and the other program would never start writing.
        if (wl_display_flush(display_) < 0) return;
        Copy c;
        char buf[65536];
        for (;;) {
            pollfd p{in.get(), POLLIN, 0};
            // The wait starts afresh for each piece, so it bounds the other program's silence and
            // not the whole transfer.
            const int r = ::poll(&p, 1, kPipeWaitMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;  // the program never handed its text over
            const ssize_t n = ::read(in.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            if (n == 0) break;
            // Tested before appending, so exactly kMaxText bytes still pass and one more gives an
            // empty text with too_large set.
            if (c.text.size() + static_cast<size_t>(n) > kMaxText) {
                c.text.clear();
                c.too_large = true;
                break;
            }
            c.text.append(buf, static_cast<size_t>(n));
        }
        copied_(std::move(c));
    }

    static void on_send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
        auto* self = static_cast<WlrClipboard*>(data);
        qv::Fd out(fd);
        // A view is enough, as take_new_text replaces held_ on this same thread. The requested
        // type does not matter, because both offered types get the same UTF-8 bytes. Returning
        // closes the pipe, which tells the pasting program that the text is complete.
        std::string_view rest = self->held_;
        while (!rest.empty()) {
            pollfd p{out.get(), POLLOUT, 0};
            const int r = ::poll(&p, 1, kPipeWaitMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            const ssize_t n = ::write(out.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            rest.remove_prefix(static_cast<size_t>(n));
        }
    }

    static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<WlrClipboard*>(data);
        // Forgets the source before it is destroyed, so neither take_new_text nor the destructor
        // destroys it a second time.
        if (self->source_ == source) self->source_ = nullptr;
        zwlr_data_control_source_v1_destroy(source);
    }

    // The handlers are matched to events by position, in the protocol's order. Binding the manager
    // at version 1 in open_wlr keeps out events of later versions, which have no handler here.
    static constexpr zwlr_data_control_device_v1_listener kDevice = {on_data_offer, on_selection,
                                                                     on_finished};
    static constexpr zwlr_data_control_offer_v1_listener kOffer = {on_offer_type};
    static constexpr zwlr_data_control_source_v1_listener kSource = {on_send, on_cancelled};

    wl_display* display_;
    wayland::Globals globals_;
    wl_seat* seat_;
    zwlr_data_control_manager_v1* manager_;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_source_v1* source_ = nullptr;
    zwlr_data_control_offer_v1* current_ = nullptr;
    std::shared_ptr<Handover> shared_;
    Desktop::Copied copied_;
    std::string held_;
    bool own_selection_pending_ = false;
    bool finished_ = false;
};

}  // namespace

qv::Result<std::unique_ptr<Desktop>> open_wlr(Desktop::Copied copied) {
    // Made before the display is opened, so a failure here leaves nothing to close.
    auto handover = make_handover();
    if (!handover) return handover.error();
    std::shared_ptr<Handover> shared = std::move(*handover);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return std::make_error_code(std::errc::not_supported);
    auto globals = wayland::read_globals(display);
    const wayland::Global* seat_global = globals ? globals->find(wl_seat_interface.name) : nullptr;
    const wayland::Global* manager_global =
        globals ? globals->find(zwlr_data_control_manager_v1_interface.name) : nullptr;
    if (!seat_global || !manager_global) {
        // No WlrClipboard owns these yet, so this path releases them itself, the registry before
        // its display.
        if (globals) wl_registry_destroy(globals->registry);
        wl_display_disconnect(display);
        return std::make_error_code(std::errc::not_supported);
    }
    auto* seat = static_cast<wl_seat*>(
        wl_registry_bind(globals->registry, seat_global->name, &wl_seat_interface, 1));
    auto* manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
        globals->registry, manager_global->name, &zwlr_data_control_manager_v1_interface, 1));
    // From here on the WlrClipboard releases the display, registry, seat and manager. It gets a
    // copy of `shared`; the last use of this one is the move into run_detached.
    auto clipboard = std::make_unique<WlrClipboard>(display, std::move(*globals), seat, manager,
                                                    shared, std::move(copied));
    return run_detached(std::move(clipboard), std::move(shared));
}

}  // namespace qv::clipboard
