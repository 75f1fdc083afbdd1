// Link: the whole state of the local web bridge — one phone paired by PIN, one PC page sharing a
// monitor or a tab after the user approved its claim in the front-end, the newest JPEG frame on its
// way to the phone, and at most one parked input on its way to a shared tab. One Link per process,
// inside one mutex (Shared); the HTTP workers, the expiry thread, the front-end loop and the peer
// command surface take that mutex for one whole operation, and never do network, pipe or display
// I/O while holding it: monitor input is only handed to the injecting thread (input/injector.h)
// under it, and its answer waits for the outcome after the mutex is released (settle). Lock
// order: the Link first, then the peer state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "core/src/bridge/controller.h"
#include "core/src/input/injector.h"
#include "core/src/input/input.h"
#include "core/src/peer/panel.h"

namespace qv::bridge {

inline constexpr uint16_t kPcPort = 39380;
inline constexpr uint16_t kPhonePort = 39381;
inline constexpr size_t kMaxBody = 750000;

// Limits of the Link.
inline constexpr std::chrono::seconds kPinLife{120};     // a PIN nobody paired with: a new one
inline constexpr std::chrono::seconds kPairedLife{300};  // a paired phone without a share
inline constexpr uint8_t kPairAttempts = 5;              // wrong PINs per local user and PIN
inline constexpr uint8_t kPairAttemptsAll = 20;          // PIN tries per PIN, all users together
// The user of a peer whose user the system did not tell; all such peers share one count.
inline constexpr uint32_t kUnknownUser = UINT32_MAX;
inline constexpr std::chrono::seconds kClaimLife{60};    // a claim waiting for its approval
inline constexpr std::chrono::seconds kFrameSilence{3};  // a share without a frame ends
// A tab input waits this long for the PC page to collect it and for the tab's answer; the phone
// is then told it was not applied (it is never applied later).
inline constexpr std::chrono::milliseconds kTabAnswerWait{1500};
// The PC page's request for the next tab input waits this long for one.
inline constexpr std::chrono::milliseconds kCommandPoll{1000};
// Phone input must answer a frame at most this many frames behind and this young.
inline constexpr uint64_t kMaxFramesBehind = 6;
inline constexpr std::chrono::milliseconds kInputFrameAge{850};
// A monitor input is answered once injected, or refused if that has not happened this soon.
inline constexpr std::chrono::milliseconds kInjectWait{1000};

// One HTTP answer of the bridge.
struct Reply {
    uint16_t status = 200;
    const char* content_type = "text/plain";
    std::string headers;  // extra header lines, each ending in CR LF
    std::string body;
    // A frame answer shares the Link's frame instead of copying it into `body`.
    std::shared_ptr<const std::string> frame;
    // A monitor input handed over for injection: the answer stands once it is done (settle).
    std::shared_ptr<input::Pending> injection = nullptr;

    // A tab input parked for the PC page: the answer waits for the tab's outcome (await_tab).
    uint64_t awaits_outcome = 0;
    // The PC page's request for the next tab input, made with this claim key: the answer waits
    // for one (await_tab).
    std::optional<std::string> awaits_command = std::nullopt;

    std::string_view content() const { return frame ? std::string_view(*frame) : body; }
};

// The refusal: 403 "Rifiutato".
Reply refused();

// The final answer of a route, given without the Link's mutex: an answer with an injection waits
// up to kInjectWait for it and becomes a refusal unless every event was posted.
Reply settle(Reply reply);

// The PC page's request to share, approved in the front-end by its code.
struct Claim {
    std::string key;   // 32 hex digits; every later PC request of the share carries it
    std::string code;  // 8 decimal digits shown on the PC page and in the front-end
    controller::Surface kind = controller::Surface::monitor;
    qv::Instant deadline;
    bool manual = false;
    bool approved = false;

    bool operator==(const Claim&) const = default;
};

// Hands one monitor-share input over for injection, giving its pending outcome, or nothing when it
// was not taken; the product queues it for input::platform::desktop (queue_for_desktop).
using Injector = std::shared_ptr<input::Pending> (*)(const input::InputAction&);
std::shared_ptr<input::Pending> queue_for_desktop(const input::InputAction& action);

struct Link {
    std::optional<controller::Controller> share;
    std::optional<Claim> claim;
    qv::Instant deadline;
    qv::Instant last_frame;
    uint64_t tab_receipts = 0;
    uint64_t monitor_receipts = 0;
    std::string pin;
    std::shared_ptr<const std::string> latest_frame;  // never modified once stored
    std::string surface;
    std::optional<std::string> phone_token;
    qv::Instant pending_at;
    std::optional<std::string> pending_input;  // the tab input on its way, until its outcome
    uint64_t pending_id = 0;                   // its number; numbers keep rising across resets
    bool pending_taken = false;                // the PC page has collected it
    uint64_t outcome_id = 0;                   // the input whose outcome the tab told last
    bool outcome_applied = false;              // whether that input changed the tab
    uint64_t frame_number = 0;
    uint64_t seen = 0;
    uint64_t sent = 0;
    bool manual = false;
    uint8_t pair_attempts = 0;               // /pair requests against this PIN, all users
    std::map<uint32_t, uint8_t> wrong_pins;  // wrong PINs against this PIN, by local user
    Injector inject = queue_for_desktop;     // kept across resets

    static Link make(qv::Instant now);
    // Fresh values (new PIN) except the receipt counters, the injector and the input numbers.
    void reset(qv::Instant now);
    // Ends the running share (or claim) but keeps the phone paired.
    void end_share(qv::Instant now);
    // Applies the time limits.
    void expire(qv::Instant now);
    // Answers one POST that passed the HTTP checks; `key` is the X-Key value or empty, `user` the
    // local user of the connection (peer_user), which /pair counts its wrong PINs against.
    Reply route(uint16_t port, std::string_view path, std::string_view key, std::string body,
                qv::Instant now, uint32_t user = kUnknownUser);

    bool phone_paired() const { return phone_token.has_value(); }
    // The PIN pairs no more for someone: too many tries of everyone, or a local user's wrong ones
    // (the PC's user then makes a new one).
    bool pin_spent() const;
    // Member by member; the frame by identity, since a stored frame is never modified.
    bool operator==(const Link&) const = default;

  private:
    Reply status(std::string_view key) const;
    Reply claim_share(std::string_view key, std::string_view body, qv::Instant now);
    Reply start_share(controller::Permission permission, std::string_view key,
                      std::string_view body, qv::Instant now);
    Reply frame(std::string_view key, std::string body, qv::Instant now);
    Reply pair(std::string_view body, qv::Instant now, uint32_t user);
    Reply next(std::string_view key, std::string_view body, qv::Instant now);
    Reply seen_frame(std::string_view key, std::string_view body);
    Reply input(std::string_view key, std::string_view body, qv::Instant now);
    Reply commands(std::string_view key);
    Reply applied(std::string_view key, std::string_view body);
    bool phone_key(std::string_view key) const { return phone_token && *phone_token == key; }
    bool controlling() const;

  public:
    // For await_tab: the next tab input for the PC page holding `key`, taken now, or nothing.
    std::optional<Reply> take_command(std::string_view key);
    // For await_tab: the phone's answer for tab input `id`, or nothing while it is on its way.
    std::optional<Reply> outcome(uint64_t id) const;
    // For await_tab: drops tab input `id` if it is still on its way.
    void give_up(uint64_t id);
};

// The Link behind its one mutex, shared by reference counting; the peer command surface reaches
// it as its Panel.
struct Shared final : peer::Panel {
    explicit Shared(qv::Instant now) : link(Link::make(now)) {}
    std::unique_lock<std::mutex> lock() override { return std::unique_lock(mutex); }
    bool phone_paired() const override { return link.phone_paired(); }

    std::mutex mutex;
    // Signalled whenever a tab input is parked, collected, answered or dropped.
    std::condition_variable changed;
    Link link;
};

// The final answer of a route that waits on the tab: a phone's tab input waits for the tab's
// outcome, the PC page's request for a command waits for one. Called with `lock` holding the
// Shared mutex; the wait releases it. Other answers pass unchanged.
Reply await_tab(Shared& shared, std::unique_lock<std::mutex>& lock, Reply reply);

}  // namespace qv::bridge
