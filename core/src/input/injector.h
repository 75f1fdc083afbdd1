// input::inject: the one thread of the process that carries out remote input, in the order it was
// handed over, through input::platform::desktop or targeted. Handing an action over never waits
// on the display server: a slow, stopped or grabbed server holds up only this thread, its bounded
// queue fills, and further actions are refused at once. An action that has not begun by its
// deadline is dropped instead of being carried out late.
//
// Each accepted action has a Pending, shared by the submitter and the injecting thread, through
// which the submitter may wait for its outcome with a limit; an optional callback is also run on
// the injecting thread with the outcome. The thread and its queue live until the process ends
// (they are never destroyed, as exit handlers may run while an action is under way).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/clock.h"
#include "core/src/input/input.h"

namespace qv::input {

// Actions waiting at most, besides the one being carried out.
inline constexpr size_t kInjectQueue = 256;

enum class Outcome {
    done,     // every event was posted
    failed,   // the platform function failed (see input.h)
    dropped,  // never begun: its deadline passed first, or its submitter withdrew it
};

class Pending {
  public:
    Pending() = default;
    // An outcome known from the start.
    explicit Pending(Outcome known) : outcome_(known) {}

    // The outcome, waiting at most `limit` for it. If it is still unknown then, an action not
    // yet begun is withdrawn (it will never be carried out; dropped); one under way goes on, and
    // nothing is given.
    std::optional<Outcome> wait(std::chrono::milliseconds limit);

  private:
    friend class Queue;
    std::mutex mutex_;
    std::condition_variable settled_;
    bool begun_ = false;
    std::optional<Outcome> outcome_;
};

// Where an action goes: the only active monitor (platform::desktop) or the monitor with this id
// (platform::targeted).
struct Target {
    std::optional<uint32_t> display;
};

// Hands `action` over to the injecting thread; it is carried out only if it begins before
// `deadline` by `clock` (the submitter's clock: the monotonic clock unless a test drives one).
// `then`, if given, runs on the injecting thread with the outcome, and must not wait long.
// Nothing, and `then` is not run, when the queue is full.
std::shared_ptr<Pending> inject(const InputAction& action, Target target, qv::Instant deadline,
                                std::function<void(Outcome)> then = {},
                                std::function<qv::Instant()> clock = qv::now);

}  // namespace qv::input
