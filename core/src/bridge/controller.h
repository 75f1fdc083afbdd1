// Controller: control arbitration for one share of the web bridge. Decides whether phone input
// may be applied now and ends the share when the phone's heartbeat (its /next polls) stops:
// control lapses when the heartbeat is 3 s late, the share ends at 8 s. Input sequence numbers
// must rise strictly. A plain value inside the Link, touched only under the Link mutex; it has
// no clock of its own: every operation takes `now`.
#pragma once

#include <cstdint>
#include <optional>

#include "common/clock.h"

namespace qv::controller {

// Heartbeat delays, in whole seconds: control lapses back to View, then the share ends.
inline constexpr std::chrono::seconds kControlLapse{3};
inline constexpr std::chrono::seconds kShareEnd{8};

enum class Surface { monitor, browser };
enum class State { view, control, ended };
enum class Notice { none, changed, ended };
enum class Permission { view_only, control };

// A surface's word on the pages and in the front-end's status line: "monitor" or "browser".
const char* name(Surface surface);

class Controller {
  public:
    static Controller start(Surface surface, Permission permission, qv::Instant now);

    void tick(qv::Instant now);
    void heartbeat(qv::Instant now);
    // Asks for the Control state; false when refused.
    bool choose(State requested, qv::Instant now);
    void acknowledge(Notice seen);
    // Accepts input number `sequence` for `surface`; false when refused.
    bool accept(Surface surface, uint64_t sequence, qv::Instant now);

    State state() const { return state_; }
    Notice notice() const { return notice_; }
    Surface surface() const { return surface_; }
    bool permitted() const { return permitted_; }

    bool operator==(const Controller&) const = default;

  private:
    Controller(Surface surface, bool permitted, qv::Instant now)
        : surface_(surface), permitted_(permitted), heartbeat_at_(now), ticked_at_(now) {}

    int64_t heartbeat_age(qv::Instant now) const { return qv::whole_seconds(heartbeat_at_, now); }

    Surface surface_;
    bool permitted_;
    State state_ = State::view;
    Notice notice_ = Notice::none;
    std::optional<uint64_t> last_sequence_;
    qv::Instant heartbeat_at_;
    qv::Instant ticked_at_;
};

}  // namespace qv::controller
