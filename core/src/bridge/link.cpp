/*
 * Carries a PC page's pictures to one paired phone and the phone's input back. route() lets
 * expire() apply the time limits, then picks a handler by port and path. A share needs /pair,
 * /claim, an approval and then /start or /manual, in that order; after that /frame stores pictures
 * and /next hands them out. Monitor input leaves as an injection that settle() waits on, while
 * browser input is parked in pending_input, collected through /commands and closed by /applied,
 * with await_tab() holding the requests that wait. The numbers frame_number, sent and seen tie
 * receipts and input to pictures the phone was given.
 */
#include "core/src/bridge/link.h"

#include "common/jpeg_markers.h"
#include "common/number.h"
#include "common/random.h"
#include "common/utf8.h"
#include "core/src/peer/state.h"

namespace qv::bridge {
namespace {

Reply ok(std::string body = "ok") {
    return Reply{200, "text/plain", {}, std::move(body), {}};
}

// Either letter case passes, but claim_share() stores the key as given and later requests are
// compared with it byte by byte, so a page must keep the same spelling.
bool hex_key(std::string_view key) {
    if (key.size() != 32) return false;
    for (char c : key) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

Reply refused() {
    return Reply{403, "text/plain", {}, "Rifiutato", {}};
}

Reply settle(Reply reply) {
    if (!reply.injection) return reply;
    // Blocks the calling thread, so with the Link mutex still held every other request would stall
    // behind this one.
    auto outcome = reply.injection->wait(kInjectWait);
    if (outcome != input::Outcome::done) return refused();
    reply.injection.reset();
    return reply;
}

std::shared_ptr<input::Pending> queue_for_desktop(const input::InputAction& action) {
    // The time limit passed along lies one kInjectWait ahead, the same span settle() is ready to
    // wait.
    return input::inject(action, {}, qv::now() + kInjectWait);
}

Link Link::make(qv::Instant now) {
    Link l;
    // One deadline serves two phases: here it ends the unused PIN, and pair() later moves it to
    // the paired phone's limit.
    l.deadline = now + kPinLife;
    l.last_frame = now;
    l.pending_at = now;
    l.pin = qv::decimal_digits(qv::random(), 8);
    return l;
}

// Builds a whole new Link and copies back what must survive, so a newly added field is cleared
// unless it is copied here. Because pending_id goes on rising, a request still waiting for input 7
// can't take a later input's outcome for its own.
void Link::reset(qv::Instant now) {
    Link fresh = make(now);
    fresh.tab_receipts = tab_receipts;
    fresh.monitor_receipts = monitor_receipts;
    fresh.inject = inject;
    fresh.pending_id = pending_id;
    fresh.outcome_id = outcome_id;
    *this = std::move(fresh);
}

void Link::end_share(qv::Instant now) {
    // With no phone there is no pairing to keep, so the PIN is replaced too.
    if (!phone_paired()) {
        reset(now);
        return;
    }
    share.reset();
    claim.reset();
    surface.clear();
    latest_frame.reset();
    // The next share counts its frames from 1 again, so sent and seen must fall back with
    // frame_number: a leftover seen of 40 would keep seen_frame() from counting frames 1 to 40.
    frame_number = 0;
    seen = 0;
    sent = 0;
    manual = false;
    pending_input.reset();
    pending_taken = false;
    last_frame = now;
    // expire() ignores deadline while a share runs, so it may be long past by now; without a new
    // one the phone would be unpaired at the next check.
    deadline = now + kPairedLife;
}

// Without a share, the claim's and the pairing's (or PIN's) deadlines count. With one, only the
// controller's state and the age of the last frame do.
void Link::expire(qv::Instant now) {
    if (!share) {
        if (claim && now >= claim->deadline) claim.reset();
        if (now >= deadline) reset(now);
        return;
    }
    share->tick(now);
    if (share->state() == controller::State::ended) {
        // An end decided by the controller drops the pairing as well, unlike the frame silence
        // below.
        reset(now);
    } else if (now - last_frame >= kFrameSilence) {
        end_share(now);  // the PC page is gone or stalled; the phone stays paired
    }
}

bool Link::controlling() const {
    return share && share->state() == controller::State::control;
}

Reply Link::route(uint16_t port, std::string_view path, std::string_view key, std::string body,
                  qv::Instant now, uint32_t user) {
    // Comes before the handlers so that none of them acts on a claim, share or pairing whose time
    // is up.
    expire(now);
    if (port == kPcPort) {
        if (path == "/status") return status(key);
        if (path == "/claim") return claim_share(key, body, now);
        if (path == "/start") return start_share(controller::Permission::view_only, key, body, now);
        if (path == "/manual") return start_share(controller::Permission::control, key, body, now);
        if (path == "/frame") return frame(key, std::move(body), now);
        if (path == "/commands") return commands(key);
        if (path == "/applied") return applied(key, body);
        // Both need the claim's key, approved or not. /stop also unpairs the phone and makes a new
        // PIN; /end leaves it paired for another claim.
        if (path == "/stop" || path == "/end") {
            if (!claim || claim->key != key) return refused();
            if (path == "/stop") {
                reset(now);
            } else {
                end_share(now);
            }
            return ok();
        }
        return refused();
    }
    if (port == kPhonePort) {
        if (path == "/pair") return pair(body, now, user);
        if (path == "/next") return next(key, body, now);
        if (path == "/seen") return seen_frame(key, body);
        if (path == "/input") return input(key, body, now);
        if (path == "/leave") {
            if (!phone_key(key)) return refused();
            reset(now);
            return ok();
        }
    }
    return refused();
}

// Gives one line of space-separated fields, for example "- true browser 12 approved 3 0": paired,
// surface, last frame seen, claim phase, tab receipts, monitor receipts. An empty surface becomes
// "0" so that the number of fields stays the same. The phase is "none" unless the key belongs to
// the current claim.
Reply Link::status(std::string_view key) const {
    const char* phase = "none";
    if (claim && claim->key == key) phase = claim->approved ? "approved" : "pending";
    std::string body = "- ";
    body += phone_paired() ? "true" : "false";
    body += ' ';
    body += surface.empty() ? "0" : surface;
    body += ' ' + std::to_string(seen) + ' ' + phase + ' ' + std::to_string(tab_receipts) + ' ' +
            std::to_string(monitor_receipts);
    return ok(std::move(body));
}

Reply Link::claim_share(std::string_view key, std::string_view body, qv::Instant now) {
    // One claim at a time: a second page is refused until the first claim expires or is ended.
    if (!phone_paired() || share || claim) return refused();
    if (!hex_key(key)) return refused();
    bool manual_form;
    controller::Surface kind;
    if (body == "monitor view" || body == "monitor manual") {
        kind = controller::Surface::monitor;
    } else if (body == "browser view" || body == "browser manual") {
        kind = controller::Surface::browser;
    } else {
        return refused();
    }
    // The body is one of the four exact strings by now, so its ending alone tells the two forms
    // apart.
    manual_form = body.ends_with("manual");
    Claim c;
    c.key = std::string(key);
    c.code = qv::decimal_digits(qv::random(), 8);
    c.kind = kind;
    c.deadline = now + kClaimLife;
    c.manual = manual_form;
    claim = std::move(c);
    return ok(claim->code);
}

Reply Link::start_share(controller::Permission permission, std::string_view key,
                        std::string_view body, qv::Instant now) {
    bool with_control = permission == controller::Permission::control;
    // The start must repeat what was approved: same key, same surface name, same permission. A
    // claim made with "monitor view" can't be started through /manual.
    if (!claim || !claim->approved || claim->key != key || body != controller::name(claim->kind) ||
        claim->manual != with_control) {
        return refused();
    }
    if (!phone_paired() || share) return refused();
    surface = std::string(body);
    manual = with_control;
    auto c = controller::Controller::start(claim->kind, permission, now);
    if (manual) {
        // A manual share enters control and acknowledges the notice before it is stored, so the
        // phone need not do either.
        c.choose(controller::State::control, now);
        c.acknowledge(c.notice());
    }
    share = c;
    // Gives the page a full kFrameSilence for its first frame; otherwise expire() would measure
    // from an older time and could end the share at once.
    last_frame = now;
    return ok();
}

Reply Link::frame(std::string_view key, std::string body, qv::Instant now) {
    if (!claim || !claim->approved || claim->key != key || !share) return refused();
    if (!qv::jpeg_markers(body)) return refused();
    last_frame = now;
    // Each frame gets a new string instead of overwriting the old one, since a reply from next()
    // may still be sending that one after the mutex is released.
    latest_frame = std::make_shared<const std::string>(std::move(body));
    ++frame_number;
    return ok();
}

Reply Link::commands(std::string_view key) {
    if (!claim || !claim->approved || claim->key != key || !share || surface != "browser")
        return refused();
    if (auto r = take_command(key)) return std::move(*r);
    Reply r = ok("none");
    r.awaits_command = std::string(key);
    return r;
}

// Serves as await_tab()'s wake-up test too. A vanished share gives "none", which ends the wait,
// while an empty result means keep waiting. Setting pending_taken hands each input out once, as
// its number, a space and the command.
std::optional<Reply> Link::take_command(std::string_view key) {
    if (!claim || claim->key != key || !share) return ok("none");
    if (!pending_input || pending_taken || !controlling()) return std::nullopt;
    pending_taken = true;
    return ok(std::to_string(pending_id) + ' ' + *pending_input);
}

Reply Link::applied(std::string_view key, std::string_view body) {
    if (!claim || !claim->approved || claim->key != key || !share) return refused();
    size_t space = body.find(' ');
    if (space == std::string_view::npos) return refused();
    auto id = qv::parse_u64(body.substr(0, space));
    std::string_view word = body.substr(space + 1);
    if (!id || (word != "ok" && word != "ignored")) return refused();
    // Only the collected input with this number is closed. An answer that comes after give_up()
    // dropped input 7 still gets "ok" but changes nothing.
    if (pending_input && pending_taken && pending_id == *id) {
        pending_input.reset();
        pending_taken = false;
        outcome_id = *id;
        outcome_applied = word == "ok";
    }
    return ok();
}

std::optional<Reply> Link::outcome(uint64_t id) const {
    if (outcome_id == id) return outcome_applied ? ok() : ok("ignored");
    if (pending_input && pending_id == id) return std::nullopt;
    return refused();  // dropped: the share or the pairing ended meanwhile
}

void Link::give_up(uint64_t id) {
    // The number is compared so that a late caller can't drop a newer input parked since.
    if (pending_input && pending_id == id) {
        pending_input.reset();
        pending_taken = false;
    }
}

Reply await_tab(Shared& shared, std::unique_lock<std::mutex>& lock, Reply reply) {
    Link& link = shared.link;
    if (reply.awaits_outcome) {
        uint64_t id = reply.awaits_outcome;
        std::optional<Reply> answer;
        // wait_until runs the test before sleeping and again at the time limit, always with the
        // mutex held, so an outcome that is already there is returned at once.
        shared.changed.wait_until(lock, qv::now() + kTabAnswerWait,
                                  [&] { return (answer = link.outcome(id)).has_value(); });
        if (answer) return std::move(*answer);
        link.give_up(id);
        // Wakes the other waiters because the pending slot has changed.
        shared.changed.notify_all();
        return refused();
    }
    if (reply.awaits_command) {
        std::string key = std::move(*reply.awaits_command);
        std::optional<Reply> command;
        shared.changed.wait_until(lock, qv::now() + kCommandPoll,
                                  [&] { return (command = link.take_command(key)).has_value(); });
        if (command) {
            shared.changed.notify_all();
            return std::move(*command);
        }
        return ok("none");
    }
    return reply;
}

bool Link::pin_spent() const {
    if (pair_attempts >= kPairAttemptsAll) return true;
    for (const auto& [user, wrong] : wrong_pins)
        if (wrong >= kPairAttempts) return true;
    return false;
}

Reply Link::pair(std::string_view body, qv::Instant now, uint32_t user) {
    {
        // The inner scope lets go of the peer state once armed is read; taking it under the Link
        // mutex follows the lock order.
        auto peer = peer::state();
        if (peer->armed) return refused();
    }
    if (phone_paired()) return refused();
    // A PIN used up (by this user's wrong tries, or by too many tries of everyone) says so, so
    // that the phone can ask for a new one instead of calling it wrong.
    auto wrong = wrong_pins.find(user);
    if (pair_attempts >= kPairAttemptsAll ||
        (wrong != wrong_pins.end() && wrong->second >= kPairAttempts))
        return Reply{429, "text/plain", {}, "Rifiutato", {}};
    // Counts right and wrong PINs alike, but after the limit check: a user with 5 wrong tries adds
    // nothing more to the shared 20, so it takes several users to use those up.
    ++pair_attempts;
    if (body != pin) {
        ++wrong_pins[user];
        return refused();
    }
    phone_token = qv::hex32(qv::random());
    deadline = now + kPairedLife;
    return ok(*phone_token);
}

Reply Link::next(std::string_view key, std::string_view body, qv::Instant now) {
    if (!phone_paired() || !phone_key(key)) return refused();
    if (share) share->heartbeat(now);
    if (!share) return ok("none");
    // The body is the number of the frame the phone already has. With frame_number 12, "11" gets
    // the picture and "12" gets "wait".
    if (latest_frame && !latest_frame->empty() && body != std::to_string(frame_number)) {
        sent = frame_number;
        Reply r{200, "image/jpeg", {}, {}, latest_frame};
        r.headers = "X-Frame: " + std::to_string(frame_number) + "\r\nX-Surface: " + surface +
                    "\r\nX-Manual: " + ((manual && controlling()) ? "true" : "false") + "\r\n";
        return r;
    }
    return ok("wait");
}

Reply Link::seen_frame(std::string_view key, std::string_view body) {
    if (!phone_paired() || !phone_key(key)) return refused();
    // The share may have ended since the phone fetched its frame; the phone stays paired.
    if (!share) return ok();
    auto n = qv::parse_u64(body);
    // Counts a frame once, and only the one sent last: a repeated "12" fails because seen is
    // already 12.
    if (n && *n == sent && *n > seen) {
        seen = *n;
        if (surface == "monitor") {
            ++monitor_receipts;
        } else {
            ++tab_receipts;
        }
    }
    return ok();
}

// The body is a sequence number, a frame number and the command, which may itself hold spaces. In
// "41 12 X" the spaces are at 2 and 5, so the frame number is the two characters from 3.
Reply Link::input(std::string_view key, std::string_view body, qv::Instant now) {
    if (!manual || !phone_paired() || !phone_key(key)) return refused();
    if (!qv::utf8::valid(body)) return refused();
    size_t first = body.find(' ');
    if (first == std::string_view::npos) return refused();
    size_t second = body.find(' ', first + 1);
    if (second == std::string_view::npos) return refused();
    auto sequence = qv::parse_u64(body.substr(0, first));
    auto frame_no = qv::parse_u64(body.substr(first + 1, second - first - 1));
    if (!sequence || !frame_no) return refused();
    std::string_view command = body.substr(second + 1);

    // The phone must name a frame it was sent. With frame_number 20, frame 14 is 6 behind and
    // passes, while 13 is refused.
    if (*frame_no < 1 || *frame_no > sent) return refused();
    uint64_t behind = frame_number > *frame_no ? frame_number - *frame_no : 0;
    if (behind > kMaxFramesBehind || now - last_frame >= kInputFrameAge) return refused();
    if (pending_input) return Reply{409, "text/plain", {}, "busy", {}};
    auto action = input::parse(command);
    if (!action) return refused();
    if (!share) return refused();
    auto kind = surface == "monitor" ? controller::Surface::monitor : controller::Surface::browser;
    // Asked last, so malformed, stale or busy input never reaches the controller with its sequence
    // number.
    if (!share->accept(kind, *sequence, now)) return refused();
    if (kind == controller::Surface::browser) {
        pending_input = std::string(command);
        pending_at = now;
        pending_taken = false;
        Reply r = ok();
        // Incremented before use, so numbers start at 1 and 0 can mean that no outcome is awaited.
        r.awaits_outcome = ++pending_id;
        return r;
    }
    auto pending = inject ? inject(*action) : nullptr;
    if (!pending) return refused();
    Reply r = ok();
    r.injection = std::move(pending);
    return r;
}

}  // namespace qv::bridge
