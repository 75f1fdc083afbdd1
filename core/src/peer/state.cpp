#include "core/src/peer/state.h"

namespace peer {
namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

State& record() {
    static State s;
    return s;
}

}  // namespace

Locked state() { return Locked(std::unique_lock<std::mutex>(mutex()), record()); }

void reset(State& state, const std::string& text) {
    state = State{};
    state.status = text;
}

void expire(State& state, qv::Instant now) {
    if (state.result && qv::whole_seconds(state.result_at, now) >= 60) state.result.reset();
    if (state.pending && qv::whole_seconds(state.pending_at, now) > 304) reset(state, kTimeoutText);
}

bool alive(qv::u128 generation) {
    auto s = state();
    return s->generation == generation && s->connected;
}

}  // namespace peer
