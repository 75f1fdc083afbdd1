#include "core/src/peer/state.h"

#include "core/src/screen/screen.h"

namespace qv::peer {
namespace {

// The clock, its mutex and the record are never destroyed: detached session and request threads
// still use them while the exit handlers run.
std::mutex& clock_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

Now& clock() {
    static auto* c = new Now([] { return qv::now(); });
    return *c;
}

}  // namespace

qv::Instant now() {
    Now c;
    {
        std::lock_guard lock(clock_mutex());
        c = clock();
    }
    return c();
}

void drive_clock(Now c) {
    std::lock_guard lock(clock_mutex());
    clock() = c ? std::move(c) : Now([] { return qv::now(); });
}

Record& record() {
    static auto* r = new Record;
    return *r;
}

Locked state() {
    return record().lock();
}

void reset(State& state, const std::string& text, std::string_view code) {
    std::shared_ptr<screen::Screen> desktop = std::move(state.screen);
    if (desktop) desktop->finish(text, codes::kDesktopEnded);
    state = State{};
    state.status = text;
    state.code = std::string(code);
}

void expire(State& state, qv::Instant now) {
    if (state.result && qv::whole_seconds(state.result_at, now) >= kResultLife.count())
        state.result.reset();
    if (state.pending && qv::whole_seconds(state.pending_at, now) >= kRequestLimit.count())
        reset(state, tr(kTimeoutText), codes::kTimeout);
}

bool alive(qv::u128 generation) {
    auto s = state();
    return s->generation == generation && s->connected;
}

}  // namespace qv::peer
