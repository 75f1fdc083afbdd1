/*
 * Carries a command word to its final answer through the caller's `local` and `pause`, keeping no
 * state between calls; a failed call or a set `stop` leaves the Reply unreached.
 */
#include "app/request.h"

#include "common/requests.h"

namespace qv::app {

bool polled(std::string_view word) {
    return requests::polled(word);
}

Reply run_request(std::string_view word, const Local& local, const Pause& pause,
                  const std::atomic<bool>& stop) {
    auto reply = local(word);
    if (!reply) return {};
    if (!polled(word) || *reply != "PENDING") return {true, std::move(*reply)};
    for (int i = 0; i < kMaxPolls; ++i) {
        if (stop.load()) return {};
        pause(kPollEvery);
        // Tested again because `stop` may be set during the pause; no further RESULT is then sent.
        if (stop.load()) return {};
        auto result = local("RESULT");
        if (!result) return {};
        if (*result != "PENDING") return {true, std::move(*result)};
    }
    return {true, ""};  // no outcome: shown as such
}

}  // namespace qv::app
