#include "app/model.h"

#include <algorithm>
#include <vector>

#include "app/sentences.h"
#include "app/texts.h"
#include "common/endpoint.h"
#include "common/status_codes.h"
#include "common/utf8.h"

namespace qv::app {
namespace {

// The state words a reset of the peer state leaves: nothing is armed any more.
bool disarmed(std::string_view code) {
    return code == codes::kEnded || code == codes::kClosed || code == codes::kFailed ||
           code == codes::kRelayDown || code == codes::kReady || code == codes::kTimeout ||
           code == codes::kWrongCode || code == codes::kLost;
}

// White space as mail and chat programs leave it in a text they pass on: Unicode's White_Space
// (line and paragraph separators among it) and the invisible breaks and joiners some of them put
// where they wrapped a line.
bool white(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200b) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
           cp == 0x205f || cp == 0x2060 || cp == 0x3000 || cp == 0xfeff;
}

// The pieces of a valid UTF-8 text between its runs of white space.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0, at = 0;
    while (at < text.size()) {
        const size_t length = qv::utf8::step(text, at).length;
        if (white(qv::utf8::code_point(text, at, length))) {
            if (at > start) out.push_back(text.substr(start, at - start));
            start = at + length;
        }
        at += length;
    }
    if (at > start) out.push_back(text.substr(start));
    return out;
}

bool code_text(std::string_view s) {
    if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '-'; });
}

// The desktop's status counts pictures in the plural whatever their number: one reads "1
// immagine".
std::string counted(std::string text) {
    constexpr std::string_view plural = " · 1 immagini · ", singular = " · 1 immagine · ";
    if (const size_t at = text.find(plural); at != std::string::npos)
        text.replace(at, plural.size(), singular);
    return text;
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

std::optional<Protocol> protocol_of(std::string_view invite) {
    if (invite.starts_with("QVR-") || invite.starts_with("QVD-")) return Protocol::second;
    if (invite.starts_with("QV1-") || invite.starts_with("QV2-")) return Protocol::first;
    if (code_text(invite)) return Protocol::second;
    return std::nullopt;
}

Offer split_offer(std::string_view field) {
    const size_t at = field.find(" QVR-");
    if (at == std::string_view::npos) return {"", std::string(field)};
    return {std::string(field.substr(0, at)), std::string(field.substr(at + 1))};
}

std::optional<std::string> join_text(std::string_view pasted) {
    if (!qv::utf8::valid(pasted)) return std::nullopt;
    const auto parts = pieces(pasted);
    if (parts.empty()) return std::nullopt;
    const std::string_view between = parts.front().starts_with("QV") ? "" : " ";
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text.append(between);
        text.append(parts[i]);
    }
    if (qv::utf8::has_control(text)) return std::nullopt;
    return text;
}

std::optional<std::string> join_line(std::string_view pasted) {
    auto text = join_text(pasted);
    if (!text) return std::nullopt;
    return "peer JOIN " + *text;
}

bool desktop_running(std::string_view code) {
    return codes::desktop_running(code);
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

void Model::core_line(std::string_view line) {
    const std::string_view head = codes::kStartFailed;
    if (line.size() > head.size() + 1 && line.starts_with(head) && line[head.size()] == ' ')
        start_failure_ = start_failure_text(line.substr(head.size() + 1));
}

std::string start_failure_text(std::string_view word) {
    if (word == codes::kNoSpace) return std::string(tr(kStartNoSpace));
    if (word == codes::kPortsBusy) return std::string(tr(kStartFailed));
    return std::string(tr(kStartFailedOther));
}

void Model::disarm() {
    connected_ = false;
    joining_ = false;
    side_ = Side::none;
}

void Model::answered(Line line, const StatusLine& s, qv::Instant now, std::string_view joined) {
    core_ = Core::running;
    last_ = s;
    if (auto word = refused_word(s.code)) {
        // The command of this line was refused; what the peer link shows has not changed.
        std::string sentence(failure_sentence(*word).value_or(*word));
        if (line == Line::file) {
            file_notice_ = std::string(*word == "OFFLINE" ? tr(kFileOffline) : tr(kFileNotSent));
        } else if (line == Line::extend) {
            // Too late meanwhile, or past the last extension; else the word's own sentence.
            (side_ == Side::customer ? customer_notice_ : technician_notice_) =
                *word == "INVALID" ? std::string(tr(kExtendTooLate)) : sentence;
            customer_notice_failure_ = side_ == Side::customer;
        } else if (line == Line::join) {
            technician_notice_ = sentence;
        } else if (line == Line::invite || line == Line::direct || line == Line::stop) {
            customer_notice_ = sentence;
            customer_notice_failure_ = true;
        }
        return;
    }
    if (line == Line::file) file_notice_.clear();
    const bool changed = s.status != status_ || s.code != code_;
    status_ = s.status;
    code_ = s.code;
    if (line == Line::join) {
        joining_ = true;
        side_ = Side::technician;
        technician_notice_.clear();
        result_.clear();
        protocol_ = protocol_of(joined).value_or(Protocol::first);
    } else if ((line == Line::invite || line == Line::direct) && !s.invite.empty()) {
        side_ = Side::customer;
        customer_notice_.clear();
        const Offer offer = split_offer(s.invite);
        protocol_ = offer.code.empty() ? protocol_of(offer.invite).value_or(Protocol::first)
                                       : Protocol::second;
    }
    if (changed && s.code == codes::kRelayDown) {
        // The relay did not answer: no invite could be made (or met), whatever the text says.
        if (side_ == Side::technician) {
            technician_notice_ = std::string(tr(kRelayDownJoin));
        } else {
            customer_notice_ = std::string(tr(kRelayDown));
            customer_notice_failure_ = true;
        }
    }
    if (changed && s.code == codes::kWrongCode) {
        // Someone tried the code with other digits: the offer is gone, a new one has to be made.
        customer_notice_ = std::string(tr(kWrongCodeNotice));
        customer_notice_failure_ = true;
    }
    if (s.session) {
        // What changed in the session's extensions is told on each side.
        const SessionTime before = session_time_.value_or(SessionTime{});
        if (s.session->used > before.used) {
            if (side_ == Side::customer) {
                customer_notice_ = std::string(tr(kExtendedCustomer));
                customer_notice_failure_ = false;
            } else {
                technician_told(tr(kExtendedTechnician));
            }
        } else if (s.session->asked && !before.asked) {
            if (side_ == Side::customer) {
                customer_notice_ = std::string(tr(kExtendAsked));
                customer_notice_failure_ = false;
            } else {
                technician_told(tr(kExtendAskSent));
            }
        }
        session_end_ = now + std::chrono::seconds(s.session->left);
        session_time_ = s.session;
    } else {
        session_time_.reset();
    }
    if (s.code == codes::kSession) {
        connected_ = true;
        joining_ = false;
        session_status_ = s.status;
        if (customer_notice_ == tr(kCopied)) customer_notice_.clear();  // the invite has been used
    } else if (disarmed(s.code) && s.invite.empty()) {
        // What was told of the session ended with it; the end itself is the status.
        if (connected_ && result_ != tr(kDisconnected)) result_.clear();
        if (changed && customer_notice_ == tr(kCopied)) customer_notice_.clear();
        disarm();
        session_status_.clear();
    }
    const bool was_desktop = desktop_;
    desktop_ = desktop_running(s.code);
    // The desktop request's note holds until the desktop is shown, or its session ends.
    if (result_ == tr(kDesktopRequested) &&
        ((desktop_ && s.code != codes::kDesktopWaiting) || (was_desktop && !desktop_))) {
        result_.clear();
    }
    if (!s.invite.empty() && s.invite != invite_) invite_since_ = now;
    invite_ = s.invite;
}

void Model::technician_told(std::string_view news) {
    // In the outcome's place, unless a request's outcome is awaited there.
    (request_ ? technician_notice_ : result_) = std::string(news);
}

void Model::refused_invite() {
    technician_notice_ = std::string(tr(kInvalid));
}

void Model::entry_changed(bool has_text) {
    entry_text_ = has_text;
    technician_notice_.clear();
}

std::optional<std::string> relay_entry(std::string_view typed) {
    auto endpoint = qv::net::parse_endpoint(qv::utf8::trim(typed));
    if (!endpoint) return std::nullopt;
    return qv::net::format_endpoint(*endpoint);
}

void Model::relay_saved(std::string_view endpoint) {
    customer_notice_ = std::string(tr(kRelaySaved)) + std::string(endpoint);
    customer_notice_failure_ = false;
}

void Model::invite_copied() {
    customer_notice_ = std::string(tr(kCopied));
    customer_notice_failure_ = false;
}

uint64_t Model::request_started(Action action, qv::Instant now) {
    uint64_t ticket = ++tickets_;
    (long_running(action) ? request_ : quick_) = ticket;
    if (long_running(action)) request_since_ = now;
    technician_notice_.clear();
    if (long_running(action)) result_ = std::string(tr(kWaitingAnswer));
    return ticket;
}

void Model::request_done(uint64_t ticket, Action action, const Reply& reply, qv::Instant now) {
    auto& slot = long_running(action) ? request_ : quick_;
    if (slot != ticket) return;
    slot.reset();
    if (!reply.reached) {
        technician_notice_ = std::string(tr(kNotAnswering));
        if (long_running(action)) result_.clear();
        return;
    }
    const std::string& text = reply.text;
    switch (action) {
        case Action::view:
        case Action::control:
            if (text == "PENDING") {
                desktop_ = true;
                result_ = std::string(tr(kDesktopRequested));
            } else {
                result_ = result_text(word_of(action), text, protocol_ == Protocol::second);
            }
            break;
        case Action::end_screen:
            break;  // the status line tells how the desktop session ended
        case Action::stop:
            request_.reset();  // a request still polled has no outcome any more
            desktop_ = false;
            result_ = std::string(tr(kDisconnected));
            break;
        default:
            if (protocol_ == Protocol::first && text == "DENIED" &&
                now - request_since_ >= kConsentLimit) {
                // The first forms answer a dialog left unanswered with the refusal word. After
                // the dialog's time no click can refuse it, but the administrator's password
                // prompt that follows consent to a power reading or the print service can.
                result_ =
                    std::string(action == Action::summary ? tr(kNotConfirmed) : tr(kDeniedOrLate));
                break;
            }
            result_ = result_text(word_of(action), text, protocol_ == Protocol::second);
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
    if (core_ == Core::start_failed)
        v.start_failure = start_failure_.empty() ? std::string(tr(kStartFailed)) : start_failure_;
    const bool run = running();
    // The technician reads a request's outcome and the desktop's state in their own places below
    // the buttons: the status line above keeps telling the session meanwhile.
    // Files are told in their own place on both sides.
    const bool file = code_ == codes::kFileMoving || code_ == codes::kFileEnded;
    const bool told_below =
        code_ == codes::kResult || code_ == codes::kWaiting || codes::desktop_running(code_);
    v.status =
        counted(core_ == Core::starting ? std::string(tr(kStarting))
                : (file || (side_ == Side::technician && told_below)) && !session_status_.empty()
                    ? session_status_
                    : status_);
    // The last minutes of the session are counted down on both sides, whatever they do.
    long left = 0;
    if (run && connected_ && session_time_) {
        left =
            static_cast<long>(std::chrono::ceil<std::chrono::seconds>(session_end_ - now).count());
        if (left <= kSessionWarning.count()) {
            const long shown = left < 0 ? 0 : left;
            v.status.append(tr(kSessionEndingPrefix))
                .append(std::to_string(shown / 60))
                .append(":")
                .append(two_digits(shown % 60));
        }
    }
    const bool phone = last_ && last_->phone;  // every peer command but STOP answers BUSY
    const bool armed = !invite_.empty() || joining_ || connected_;

    // Customer side.
    Offer offer = split_offer(invite_);
    v.code = std::move(offer.code);
    v.invite = std::move(offer.invite);
    if (!invite_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::seconds>(kInviteValidity -
                                                                     (now - invite_since_))
                        .count();
        v.validity = left <= 0 ? std::string(tr(kInviteExpired))
                               : std::string(tr(kValidityPrefix)) + std::to_string(left / 60) +
                                     ":" + two_digits(left % 60);
    }
    v.customer_notice = customer_notice_;
    v.customer_notice_failure = customer_notice_failure_;
    v.can_invite = run && !armed && !phone;
    v.can_copy = run && !invite_.empty();
    v.can_end = run && side_ == Side::customer && armed;
    v.customer_connected = run && side_ == Side::customer && connected_;
    // One click in the last two minutes extends a session that can be: on the customer's side
    // it is their consent; on the technician's it asks for it.
    const bool extendable = run && connected_ && session_time_ &&
                            session_time_->used < session_time_->most &&
                            left <= kSessionWarning.count() && left > kExtendMargin.count();
    v.can_extend = extendable && side_ == Side::customer;
    v.can_ask_extend = extendable && side_ == Side::technician && !session_time_->asked;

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
    v.as_customer = v.customer_connected;
    v.compact = tech && desktop_;
    v.result = result_;
    v.screen_status =
        side_ == Side::technician && desktop_ ? counted(screen_status_) : std::string();
    v.technician_notice = technician_notice_;

    // Phone bridge.
    v.can_send_file = run && connected_ && protocol_ == Protocol::second;
    v.file_notice = v.can_send_file ? file_notice_ : std::string();
    if (last_ && run && connected_ && last_->file) {
        v.file = last_->file;
        v.can_cancel_file = !last_->file->ended();
        v.can_open_folder = !last_->file->outgoing && last_->file->phase == "SAVED";
    }
    if (last_ && run) {  // nothing of a QVCore that has gone
        v.pin = last_->pin;
        v.pin_spent = last_->pin_spent;
        v.phone = std::string(last_->phone ? tr(kPhonePaired) : tr(kPhoneNotPaired));
        v.sharing = std::string(last_->surface.empty()        ? tr(kSharingNone)
                                : last_->surface == "monitor" ? tr(kSharingMonitor)
                                                              : tr(kSharingBrowser));
        v.seen = last_->seen == 0 ? std::string(tr(kSeenNone))
                                  : std::string(tr(kSeenPrefix)) + std::to_string(last_->seen);
        if (last_->claim) {
            const Claim& c = *last_->claim;
            v.claim = true;
            v.claim_code = c.code;
            v.claim_details =
                std::string(c.kind == "monitor" ? tr(kClaimMonitor) : tr(kClaimBrowser)) + " · " +
                std::string(c.manual ? tr(kClaimManual) : tr(kClaimView));
            v.can_approve = run && last_->phone && last_->surface.empty();
        }
    }
    if (v.pin.empty()) v.phone = std::string(tr(kPhoneUnavailable));
    v.can_phone_stop = run;
    return v;
}

}  // namespace qv::app
