#include "core/src/peer/command.h"

#include <mutex>

#include "common/clock.h"
#include "core/src/peer/panel.h"
#include "core/src/peer/state.h"

namespace peer {
namespace {

bool request_word(std::string_view t) {
    return t == "CHECK" || t == "SUMMARY" || t == "POWER" || t == "PRINT";
}

// Dispatch with the state locked (and the Link, when the bridge is present).
std::string dispatch(State& s, std::string_view text) {
    if (text == "STOP") {
        reset(s, kEndedText);
        return "CLOSED";
    }
    if (text == "VIEW" || text == "CONTROL") {
        if (!s.connected) return "OFFLINE";
        return "BUSY";
    }
    if (request_word(text)) {
        if (!s.connected) return "OFFLINE";
        if (s.pending) return "BUSY";
        s.result.reset();
        s.pending = std::string(text);
        s.pending_at = qv::now();
        s.outbox.push_back("Q " + std::string(text));
        return "PENDING";
    }
    if (text == "RESULT") {
        if (s.pending) return "PENDING";
        if (s.result) return *s.result;
        return s.connected ? "CONNECTED" : "IDLE";
    }
    if (text == "END_SCREEN") return "CLOSED";
    if (text == "SCREEN_STATUS") return s.status;
    if (s.armed) return "BUSY";
    return "INVALID";
}

}  // namespace

std::string command(std::string_view text) {
    std::shared_ptr<bridge::Shared> link = panel();
    std::unique_lock<std::mutex> link_lock;
    if (link) {
        link_lock = std::unique_lock(link->mutex);
        if (text != "STOP" && link->link.phone_paired()) return "BUSY";
    }
    auto s = state();
    expire(*s, qv::now());
    return dispatch(*s, text);
}

View view() {
    auto s = state();
    expire(*s, qv::now());
    View v;
    v.invite = s->invite;
    if (s->pending) {
        v.status = kWaitingText;
    } else if (s->result) {
        v.status = *s->result;
    } else if (!s->status.empty()) {
        v.status = s->status;
    } else {
        v.status = kReadyText;
    }
    return v;
}

}  // namespace peer
