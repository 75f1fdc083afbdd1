/*
 * Makes a running session longer and brings both computers to the same limit. On the hosting side
 * extend() raises the count and the limit at once and queues the new count; on the other side it
 * only queues an ask, and the limit there moves when take_extend() receives the count.
 */
#include "core/src/peer/extension.h"

#include "common/number.h"
#include "core/src/peer/messages.h"
#include "core/src/peer/state.h"

namespace qv::peer {
namespace {

constexpr std::string_view kHead = "EXTEND ";
constexpr std::string_view kAsk = "ASK";

bool both_offer(const State& s) {
    return s.protocol == kProtocol2 && s.peer && s.peer->offers(kExtendFeature);
}

}  // namespace

bool extend_message(std::string_view message) {
    return message.starts_with(kHead);
}

std::optional<ExtendMessage> parse_extend(std::string_view message) {
    if (!extend_message(message)) return std::nullopt;
    std::string_view body = message.substr(kHead.size());
    if (body == kAsk) return ExtendMessage{ExtendMessage::Kind::ask, 0};
    if (body.size() != 1) return std::nullopt;  // one digit: 1 to kMaxExtensions
    auto n = qv::parse_u64(body);
    if (!n || *n < 1 || *n > static_cast<uint64_t>(kMaxExtensions)) return std::nullopt;
    return ExtendMessage{ExtendMessage::Kind::granted, static_cast<int>(*n)};
}

std::string extend_ask_message() {
    return std::string(kHead).append(kAsk);
}

std::string extend_granted_message(int count) {
    return std::string(kHead).append(std::to_string(count));
}

int64_t seconds_left(const State& s, qv::Instant now) {
    // Rounding up means that 0 appears only when the limit is reached: 0.2 seconds left still
    // count as 1.
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(s.session_start + s.session_limit - now);
    return left.count() < 0 ? 0 : left.count();
}

bool extendable(const State& s, qv::Instant now) {
    if (!s.connected || !both_offer(s) || s.extensions >= kMaxExtensions) return false;
    const int64_t left = seconds_left(s, now);
    // With a window of 120 and a margin of 5 seconds, 120 down to 6 pass, while 121 and 5 do not.
    return left <= kExtendWindow.count() && left > kExtendMargin.count();
}

std::string extend(State& s, qv::Instant now) {
    if (!s.connected) return "OFFLINE";
    if (!both_offer(s)) {
        s.result = kUnsupportedText;
        s.result_at = now;
        return "UNSUPPORTED";
    }
    if (!extendable(s, now)) return "INVALID";
    if (!s.hosting) {
        // Repeated clicks queue a single ask, until a grant clears the flag.
        if (!s.extend_asked) s.outbox.push_back(extend_ask_message());
        s.extend_asked = true;
        return "ASKED";
    }
    ++s.extensions;
    s.session_limit += kExtension;
    s.extend_asked = false;
    s.outbox.push_back(extend_granted_message(s.extensions));
    return "EXTENDED";
}

bool take_extend(State& s, const ExtendMessage& m) {
    if (m.kind == ExtendMessage::Kind::ask) {
        if (!s.hosting) return false;  // only the customer's computer is asked
        // An ask after the last extension has no effect, but it is no protocol error either.
        if (s.extensions < kMaxExtensions) s.extend_asked = true;
        return true;
    }
    if (s.hosting || m.count < s.extensions) return false;
    // The message carries the total, not a step: a count of 3 where 1 is known adds 2 × 900
    // seconds, and a repeated count adds nothing.
    s.session_limit += kExtension * (m.count - s.extensions);
    s.extensions = m.count;
    s.extend_asked = false;
    return true;
}

// For example "100 1 3 ASKED": 100 seconds left, one extension used of three, and an ask waiting.
std::string session_field(const State& s, qv::Instant now) {
    if (!s.connected) return "";
    std::string field = std::to_string(seconds_left(s, now));
    field.append(" ").append(std::to_string(s.extensions)).append(" ");
    field.append(both_offer(s) ? std::to_string(kMaxExtensions) : "0");
    if (s.extend_asked) field.append(" ASKED");
    return field;
}

}  // namespace qv::peer
