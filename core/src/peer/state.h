// peer::State: the one process-wide record of the peer link (outbox, generation, invite, status,
// result, pending request, flags). Every thread of the peer link, the front-end loop, the local
// control thread and the web bridge's /pair reach it through peer::state(), which holds its mutex
// for as long as the returned guard lives; the session loop is handed its Record. Lock order: the
// bridge's Link first, then this state; never the Link while holding the state. Never hold it
// across network or pipe I/O, sleeps or child waits. This header is a leaf: the bridge includes it
// without the rest of the peer link.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/i18n.h"
#include "common/random.h"
#include "common/status_codes.h"
#include "core/src/peer/capabilities.h"

namespace qv::screen {
class Screen;
}

namespace qv::peer {

struct FileTransfers;
struct SharedClipboard;

inline constexpr std::chrono::seconds kResultLife{60};     // a stored result is dropped this old
inline constexpr std::chrono::seconds kRequestLimit{305};  // unanswered: reset with kTimeoutText
inline constexpr std::chrono::seconds kSessionLimit{900};  // a session's length, 15 minutes

struct State {
    std::deque<std::string> outbox;  // messages for the session loop to send
    qv::u128 generation = 0;         // token of the current attempt and session
    std::string invite;              // the invite this computer offers, until the session starts
    std::string status;              // last status text for the front-end
    std::string code;                // its state word (common/status_codes.h)
    std::optional<std::string> result;
    qv::Instant result_at{};
    std::optional<std::string> pending;  // the request word sent and awaiting its answer
    qv::Instant pending_at{};
    std::shared_ptr<screen::Screen> screen;  // the desktop session in progress, on either side
    bool armed = false;                      // an attempt or session of the current generation runs
    bool connected = false;                  // the session of the current generation has started
    bool busy = false;  // carrying out a request received from the other computer
    // The session's protocol (2 only from the invites that name their endpoint, and codes) and,
    // in protocol 2, what the other computer announced (nothing until its announcement came).
    int protocol = 1;
    std::optional<Capabilities> peer;
    // This computer offered the invite (the customer's side) rather than joined it.
    bool hosting = false;
    // Protocol 2: the session's file transfers, both ways (see peer/files.h for their lock).
    std::shared_ptr<FileTransfers> files;
    // Protocol 2: the shared clipboard of the control session under way (see peer/clipboard.h).
    std::shared_ptr<SharedClipboard> clipboard;
    // While a protocol-2 session finds the other computer again after its link went away: when
    // it gives up.
    std::optional<qv::Instant> reconnect_until;
    // When the session began, how long it lasts (longer once extended: peer/extension.h), the
    // extensions the customer gave, and whether the technician's ask for one waits.
    qv::Instant session_start{};
    std::chrono::seconds session_limit{kSessionLimit};
    int extensions = 0;
    bool extend_asked = false;
};

// Holds the state's mutex for its lifetime.
class Locked {
  public:
    Locked(std::unique_lock<std::mutex> lock, State& state)
        : lock_(std::move(lock)), state_(&state) {}
    State* operator->() const { return state_; }
    State& operator*() const { return *state_; }
    // Lets go of the state early; the guard must not be used afterwards.
    void unlock() { lock_.unlock(); }

  private:
    std::unique_lock<std::mutex> lock_;
    State* state_;
};

// The state behind its mutex. The process has one, record(); the session loop takes the one it
// works on as a parameter.
class Record {
  public:
    Locked lock() { return Locked(std::unique_lock<std::mutex>(mutex_), state_); }

  private:
    std::mutex mutex_;
    State state_;
};

// The clock of the peer link: the monotonic clock, unless an in-process test drives it instead.
using Now = std::function<qv::Instant()>;
qv::Instant now();
void drive_clock(Now clock);

// The process-wide record, created with fresh values on first use; it lives as long as the
// process.
Record& record();
// Locks the process-wide state.
Locked state();

// With the state locked: ends the desktop session with `text`, if there is one, then replaces
// the whole record by fresh values with `status` = text.
void reset(State& state, const std::string& text, std::string_view code);

// With the state locked: drops a result kResultLife old, and resets the state when a request has
// been pending for kRequestLimit (both in whole seconds).
void expire(State& state, qv::Instant now);

// True when `generation` is the current one and its session has started.
bool alive(qv::u128 generation);

inline constexpr const char* kTimeoutText = N_("Timeout · verifica l’esito sul dispositivo");

}  // namespace qv::peer
