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
    auto outcome = reply.injection->wait(kInjectWait);
    if (outcome != input::Outcome::done) return refused();
    reply.injection.reset();
    return reply;
}

std::shared_ptr<input::Pending> queue_for_desktop(const input::InputAction& action) {
    return input::inject(action, {}, qv::now() + kInjectWait);
}

Link Link::make(qv::Instant now) {
    Link l;
    l.deadline = now + kPinLife;
    l.last_frame = now;
    l.pending_at = now;
    l.pin = qv::decimal_digits(qv::random(), 8);
    return l;
}

void Link::reset(qv::Instant now) {
    Link fresh = make(now);
    fresh.tab_receipts = tab_receipts;
    fresh.monitor_receipts = monitor_receipts;
    fresh.inject = inject;
    *this = std::move(fresh);
}

void Link::expire(qv::Instant now) {
    if (!share) {
        if (claim && now >= claim->deadline) claim.reset();
        if (now >= deadline) reset(now);
        return;
    }
    share->tick(now);
    if (share->state() == controller::State::ended || now - last_frame >= kFrameSilence) reset(now);
}

bool Link::controlling() const {
    return share && share->state() == controller::State::control;
}

Reply Link::route(uint16_t port, std::string_view path, std::string_view key, std::string body,
                  qv::Instant now) {
    expire(now);
    if (port == kPcPort) {
        if (path == "/status") return status(key);
        if (path == "/claim") return claim_share(key, body, now);
        if (path == "/start") return start_share(controller::Permission::view_only, key, body, now);
        if (path == "/manual") return start_share(controller::Permission::control, key, body, now);
        if (path == "/frame") return frame(key, std::move(body), now);
        if (path == "/stop") {
            if (!claim || claim->key != key) return refused();
            reset(now);
            return ok();
        }
        return refused();
    }
    if (port == kPhonePort) {
        if (path == "/pair") return pair(body, now);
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
    if (!claim || !claim->approved || claim->key != key || body != controller::name(claim->kind) ||
        claim->manual != with_control) {
        return refused();
    }
    if (!phone_paired() || share) return refused();
    surface = std::string(body);
    manual = with_control;
    auto c = controller::Controller::start(claim->kind, permission, now);
    if (manual) {
        c.choose(controller::State::control, now);
        c.acknowledge(c.notice());
    }
    share = c;
    last_frame = now;
    return ok();
}

Reply Link::frame(std::string_view key, std::string body, qv::Instant now) {
    if (!claim || !claim->approved || claim->key != key || !share) return refused();
    if (!qv::jpeg_markers(body)) return refused();
    last_frame = now;
    latest_frame = std::make_shared<const std::string>(std::move(body));
    ++frame_number;
    std::optional<std::string> parked = std::move(pending_input);
    pending_input.reset();
    if (parked && now - pending_at < kParkedInputLife && controlling())
        return ok(std::move(*parked));
    return ok();
}

Reply Link::pair(std::string_view body, qv::Instant now) {
    {
        auto peer = peer::state();
        if (peer->armed) return refused();
    }
    if (phone_paired()) return refused();
    if (pair_attempts >= kPairAttempts) return refused();
    ++pair_attempts;
    if (body != pin) return refused();
    phone_token = qv::hex32(qv::random());
    deadline = now + kPairedLife;
    return ok(*phone_token);
}

Reply Link::next(std::string_view key, std::string_view body, qv::Instant now) {
    if (!phone_paired() || !phone_key(key)) return refused();
    if (share) share->heartbeat(now);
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
    if (!phone_paired() || !phone_key(key) || !share) return refused();
    auto n = qv::parse_u64(body);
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

    if (*frame_no < 1 || *frame_no > sent) return refused();
    uint64_t behind = frame_number > *frame_no ? frame_number - *frame_no : 0;
    if (behind > kMaxFramesBehind || now - last_frame >= kInputFrameAge) return refused();
    if (pending_input) return Reply{409, "text/plain", {}, "busy", {}};
    auto action = input::parse(command);
    if (!action) return refused();
    if (!share) return refused();
    auto kind = surface == "monitor" ? controller::Surface::monitor : controller::Surface::browser;
    if (!share->accept(kind, *sequence, now)) return refused();
    if (kind == controller::Surface::browser) {
        pending_input = std::string(command);
        pending_at = now;
        return ok();
    }
    auto pending = inject ? inject(*action) : nullptr;
    if (!pending) return refused();
    Reply r = ok();
    r.injection = std::move(pending);
    return r;
}

}  // namespace qv::bridge
