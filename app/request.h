// A technician's request, carried out as the peer tools are: one command word sent through the
// local control client; a "PENDING" reply is followed by "RESULT" every half second until the
// answer arrives (or the state no longer holds the request). Blocking: run it on a worker
// thread, never on the window's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qv::app {

using Local = std::function<qv::Result<std::string>(std::string_view word)>;
using Pause = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kPollEvery{500};
// A pending request is dropped by the session program after 305 s: polling stops a little later.
inline constexpr int kMaxPolls = 640;

struct Reply {
    bool reached = false;  // the local control client got an answer
    std::string text;      // the final answer (not "PENDING") when reached
};

// Sends `word`; for CHECK, SUMMARY, POWER and PRINT polls RESULT while the answer is "PENDING".
// `stop` set ends the polling early (the reply is then not reached).
Reply run_request(std::string_view word, const Local& local, const Pause& pause,
                  const std::atomic<bool>& stop);

// The words whose answer arrives later and is read with RESULT.
bool polled(std::string_view word);

}  // namespace qv::app
