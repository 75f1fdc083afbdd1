#include "core/src/bridge/controller.h"

namespace qv::controller {

const char* name(Surface surface) {
    return surface == Surface::monitor ? "monitor" : "browser";
}

Controller Controller::start(Surface surface, Permission permission, qv::Instant now) {
    return Controller(surface, permission == Permission::control, now);
}

void Controller::tick(qv::Instant now) {
    if (state_ == State::ended) return;
    if (now < ticked_at_ || heartbeat_age(now) >= kShareEnd.count()) {
        state_ = State::ended;
        notice_ = Notice::ended;
        return;
    }
    ticked_at_ = now;
    if (state_ == State::view) return;
    if (heartbeat_age(now) < kControlLapse.count()) return;
    state_ = State::view;
    notice_ = Notice::changed;
    last_sequence_.reset();
}

void Controller::heartbeat(qv::Instant now) {
    tick(now);
    if (state_ != State::ended) heartbeat_at_ = now;
}

bool Controller::choose(State requested, qv::Instant now) {
    tick(now);
    if (requested != State::control) return false;
    if (state_ == State::ended || !permitted_ || state_ == State::control ||
        heartbeat_age(now) >= kControlLapse.count()) {
        return false;
    }
    state_ = State::control;
    notice_ = Notice::changed;
    last_sequence_.reset();
    return true;
}

void Controller::acknowledge(Notice seen) {
    if (notice_ == seen) notice_ = Notice::none;
}

bool Controller::accept(Surface surface, uint64_t sequence, qv::Instant now) {
    tick(now);
    if (notice_ != Notice::none || state_ != State::control) return false;
    if (surface != surface_ || !permitted_) return false;
    if (last_sequence_ && sequence <= *last_sequence_) return false;
    last_sequence_ = sequence;
    return true;
}

}  // namespace qv::controller
