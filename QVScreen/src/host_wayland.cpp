/*
 * Opens the screen share of a Wayland session and carries remote input into it.
 * open_wayland_share() asks the portal for a stream, matches it against the compositor's outputs
 * to get a display id, then opens a capturer on the stream's PipeWire connection. The input object
 * it returns must reach PortalEvents::attach() before events can succeed. PortalEvents keeps one
 * verdict per action, under the same mutex as the input object.
 */
#include "QVScreen/src/host_wayland.h"

#include <wayland-client.h>

#include <vector>

#include "QVScreen/src/capture_wayland.h"
#include "QVScreen/src/output.h"
#include "QVScreen/src/portal.h"
#include "QVScreen/src/watch_backends.h"
#include "common/monitors_wayland.h"

namespace qv::screen_helper {
namespace {

// Connects anew on each call; an empty list, also the result when no compositor answers, makes
// shared_output() find nothing.
std::vector<wayland::Monitor> outputs() {
    std::vector<wayland::Monitor> out;
    wl_display* d = wl_display_connect(nullptr);
    if (!d) return out;
    if (auto globals = wayland::read_globals(d)) {
        if (auto list = wayland::list_monitors(d, *globals)) out = std::move(*list);
        wl_registry_destroy(globals->registry);
    }
    wl_display_disconnect(d);
    return out;
}

// The shared output: the one at the portal's place with its size; without a place, the one
// of that size; without either, the only output. Nothing when that does not name one output.
const wayland::Monitor* shared_output(const std::vector<wayland::Monitor>& all,
                                      const PortalStream& s) {
    const wayland::Monitor* found = nullptr;
    int matches = 0;
    for (const auto& m : all) {
        const bool place = !s.x || (m.x == *s.x && m.y == *s.y);
        const bool size = !s.width || (m.width == *s.width && m.height == *s.height);
        if (place && size) {
            found = &m;
            ++matches;
        }
    }
    // Two 1920 × 1080 outputs at x 0 and x 1920 both match a stream that gives only that size, so
    // the result is null; with the place 1920, 0 only the second matches.
    return matches == 1 ? found : nullptr;
}

}  // namespace

std::string& restore_token() {
    static std::string token;
    return token;
}

bool input_through_portal() {
    return !wlroots_input_offered() && portal_input_offered();
}

void PortalEvents::attach(std::shared_ptr<PortalInput> input) {
    std::lock_guard lock(mutex_);
    input_ = std::move(input);
}

void PortalEvents::handle(const screen_records::Record& e) {
    using screen_records::Kind;
    std::lock_guard lock(mutex_);
    // The end record is answered even after a failure, and resets the verdict for the next action.
    if (e.kind == Kind::end_action) {
        if (input_) input_->end_action();
        emit(screen_records::Way::from_host, screen_records::make(Kind::input_done, ok_ && input_));
        ok_ = true;
        return;
    }
    // A failure sticks: the action's remaining events are skipped, even if attach() comes in
    // between.
    if (!input_ || !ok_) {
        ok_ = false;
        return;
    }
    const int a = static_cast<int>(e.values[0]), b = static_cast<int>(e.values[1]);
    switch (e.kind) {
        case Kind::motion:
            ok_ = input_->motion(a, b);
            break;
        case Kind::button:
            ok_ = input_->button(a, b == 1);
            break;
        case Kind::wheel:
            ok_ = input_->wheel(static_cast<int>(screen_records::steps(e)));
            break;
        case Kind::key:
            ok_ = input_->key(a, b == 1);
            break;
        case Kind::text:
            ok_ = input_->type(static_cast<uint32_t>(e.values[0]));
            break;
        default:
            ok_ = false;
            break;
    }
}

WaylandShare open_wayland_share(bool control) {
    WaylandShare share;
    PortalResult portal = open_screencast(control && input_through_portal());
    if (!portal.stream) {
        share.end = portal.end == PortalEnd::cancelled ? WaylandShare::End::cancelled
                    : portal.end == PortalEnd::refused ? WaylandShare::End::refused
                                                       : WaylandShare::End::failed;
        return share;
    }
    // Stored before the output is matched, so a share that fails below still replaces the token.
    restore_token() = portal.stream->restore_token;
    // Has to outlive m, which points into it.
    const auto all = outputs();
    const wayland::Monitor* m = shared_output(all, *portal.stream);
    // share.end is still failed here, its default; it becomes shared only once the capturer is
    // open.
    if (!m) return share;
    auto capturer = open_stream_capturer(std::move(portal.stream->pipewire), portal.stream->node);
    if (!capturer) return share;
    share.end = WaylandShare::End::shared;
    share.display_id = m->id;
    share.capturer = std::move(*capturer);
    share.input = portal.stream->input;
    return share;
}

}  // namespace qv::screen_helper
