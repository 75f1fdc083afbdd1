#include "app/model.h"

#include <algorithm>

#include "app/sentences.h"
#include "app/texts.h"
#include "core/src/peer/command.h"
#include "core/src/peer/run.h"
#include "core/src/peer/session.h"
#include "core/src/peer/state.h"
#include "core/src/screen/screen.h"

namespace qv::app {
namespace {

bool session_text(std::string_view s) {
    return s == peer::kRelaySessionText || s == peer::kDirectSessionText;
}

// The texts a reset of the peer state leaves: nothing is armed any more.
bool disarmed_text(std::string_view s) {
    return s == peer::kEndedText || s == peer::kClosedText || s == peer::kFailedText ||
           s == peer::kReadyText || s == peer::kTimeoutText;
}

bool ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string two_digits(long n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

std::string_view word_of(Action action) {
    return kActions[static_cast<size_t>(action)].word;
}

bool long_running(Action action) {
    return action != Action::end_screen && action != Action::stop;
}

std::optional<std::string> join_line(std::string_view pasted) {
    while (!pasted.empty() && ascii_blank(pasted.front())) pasted.remove_prefix(1);
    while (!pasted.empty() && ascii_blank(pasted.back())) pasted.remove_suffix(1);
    if (pasted.empty()) return std::nullopt;
    for (unsigned char c : pasted) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    return "peer JOIN " + std::string(pasted);
}

bool desktop_running(std::string_view status) {
    return status == screen::kWaitingText || status.starts_with("Desktop remoto · ") ||
           status.starts_with("Stai condividendo · ");
}

void Model::core_starting() {
    uint64_t tickets = tickets_;
    *this = Model{};
    tickets_ = tickets;  // outcomes of requests sent to the previous QVCore stay ignored
}

void Model::core_ended() {
    core_ = last_ ? Core::ended : Core::start_failed;
    request_.reset();
    quick_.reset();
    desktop_ = false;
}

void Model::disarm() {
    connected_ = false;
    joining_ = false;
    side_ = Side::none;
}

void Model::answered(Line line, const StatusLine& s, qv::Instant now) {
    core_ = Core::running;
    last_ = s;
    if (auto word = check_word(s.status)) {
        // The command of this line was refused; what the peer link shows has not changed.
        std::string sentence(failure_sentence(*word).value_or(*word));
        if (line == Line::join) {
            technician_notice_ = sentence;
        } else if (line == Line::invite || line == Line::direct || line == Line::stop) {
            customer_notice_ = sentence;
            customer_notice_failure_ = true;
        }
        return;
    }
    status_ = s.status;
    if (line == Line::join) {
        joining_ = true;
        side_ = Side::technician;
        technician_notice_.clear();
        result_.clear();
    } else if ((line == Line::invite || line == Line::direct) && !s.invite.empty()) {
        side_ = Side::customer;
        customer_notice_.clear();
    }
    if (session_text(s.status)) {
        connected_ = true;
        joining_ = false;
    } else if (disarmed_text(s.status) && s.invite.empty()) {
        disarm();
    }
    desktop_ = desktop_running(s.status);
    if (!s.invite.empty() && s.invite != invite_) invite_since_ = now;
    invite_ = s.invite;
}

void Model::refused_invite() {
    technician_notice_ = std::string(kInvalid);
}

void Model::invite_copied() {
    customer_notice_ = std::string(kCopied);
    customer_notice_failure_ = false;
}

uint64_t Model::request_started(Action action) {
    uint64_t ticket = ++tickets_;
    (long_running(action) ? request_ : quick_) = ticket;
    technician_notice_.clear();
    if (long_running(action)) result_ = std::string(kWaitingAnswer);
    return ticket;
}

void Model::request_done(uint64_t ticket, Action action, const Reply& reply) {
    auto& slot = long_running(action) ? request_ : quick_;
    if (slot != ticket) return;
    slot.reset();
    if (!reply.reached) {
        technician_notice_ = std::string(kNotAnswering);
        if (long_running(action)) result_.clear();
        return;
    }
    const std::string& text = reply.text;
    switch (action) {
        case Action::view:
        case Action::control:
            if (text == "PENDING") {
                desktop_ = true;
                result_ = std::string(kDesktopRequested);
            } else {
                result_ = std::string(failure_sentence(text).value_or(text));
            }
            break;
        case Action::end_screen:
            break;  // the status line tells how the desktop session ended
        case Action::stop:
            request_.reset();  // a request still polled has no outcome any more
            desktop_ = false;
            result_ = std::string(kDisconnected);
            break;
        default:
            result_ = result_text(word_of(action), text);
    }
}

void Model::screen_status(const Reply& reply) {
    if (reply.reached) screen_status_ = reply.text;
}

bool Model::wants_screen_status() const {
    return running() && side_ == Side::technician && desktop_;
}

bool Model::busy(Action action) const {
    return (long_running(action) ? request_ : quick_).has_value();
}

View Model::view(qv::Instant now) const {
    View v;
    v.core = core_;
    const bool run = running();
    v.status = core_ == Core::starting ? std::string(kStarting) : status_;
    const bool phone = last_ && last_->phone;  // every peer command but STOP answers BUSY
    const bool armed = !invite_.empty() || joining_ || connected_;

    // Customer side.
    v.invite = invite_;
    if (!invite_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::seconds>(kInviteValidity -
                                                                     (now - invite_since_))
                        .count();
        v.validity = left <= 0 ? std::string(kInviteExpired)
                               : std::string(kValidityPrefix) + std::to_string(left / 60) + ":" +
                                     two_digits(left % 60);
    }
    v.customer_notice = customer_notice_;
    v.customer_notice_failure = customer_notice_failure_;
    v.can_invite = run && !armed && !phone;
    v.can_copy = run && !invite_.empty();
    v.can_end = run && side_ == Side::customer && armed;
    v.customer_connected = side_ == Side::customer && connected_;

    // Technician side.
    v.can_edit_invite = run && !armed && !phone;
    v.can_connect = v.can_edit_invite && entry_text_;
    const bool tech = run && side_ == Side::technician;
    for (const auto& row : kActions) {
        bool can = false;
        switch (row.action) {
            case Action::end_screen:
                can = tech && desktop_ && !quick_;
                break;
            case Action::stop:
                can = tech && armed && !quick_;
                break;
            default:
                can = tech && connected_ && !phone && !request_ && !desktop_;
        }
        v.can_act[static_cast<size_t>(row.action)] = can;
    }
    v.as_customer = side_ == Side::customer && connected_;
    v.result = result_;
    v.screen_status = side_ == Side::technician && desktop_ ? screen_status_ : std::string();
    v.technician_notice = technician_notice_;

    // Phone bridge.
    if (last_ && run) {  // nothing of a QVCore that has gone
        v.pin = last_->pin;
        v.phone = std::string(last_->phone ? kPhonePaired : kPhoneNotPaired);
        v.sharing = std::string(last_->surface.empty()        ? kSharingNone
                                : last_->surface == "monitor" ? kSharingMonitor
                                                              : kSharingBrowser);
        v.seen = last_->seen == 0 ? std::string(kSeenNone)
                                  : std::string(kSeenPrefix) + std::to_string(last_->seen);
        if (last_->claim) {
            const Claim& c = *last_->claim;
            v.claim = true;
            v.claim_code = c.code;
            v.claim_details = std::string(c.kind == "monitor" ? kClaimMonitor : kClaimBrowser) +
                              " · " + std::string(c.manual ? kClaimManual : kClaimView);
            v.can_approve = run && last_->phone && last_->surface.empty();
        }
    }
    if (v.pin.empty()) v.phone = std::string(kPhoneUnavailable);
    v.can_phone_stop = run;
    return v;
}

}  // namespace qv::app
