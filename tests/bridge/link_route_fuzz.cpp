// Fuzzes Link::route with long sequences of requests on both ports against one Link, with time
// moving and keys right or one character off, and checks each answer against the Link: a refused
// request changes nothing (a wrong PIN only counts its attempt, an input not taken or not carried
// out only uses up its sequence number), every accepted one answers what the Link now holds, and
// the counters keep their order. The seed corpus comes from link_route_seeds.py.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/src/bridge/link.h"

namespace qv {
namespace {

// Monitor-share input: of every three actions handed over, one is not taken (a full queue), one
// fails on the desktop and one is carried out.
uint64_t g_injections = 0;
std::shared_ptr<input::Pending> inject(const input::InputAction&) {
    switch (++g_injections % 3) {
        case 0:
            return nullptr;
        case 1:
            return std::make_shared<input::Pending>(input::Outcome::failed);
        default:
            return std::make_shared<input::Pending>(input::Outcome::done);
    }
}

const char* const kPaths[] = {"/status", "/claim",    "/start",   "/manual", "/frame",
                              "/stop",   "/pair",     "/next",    "/seen",   "/input",
                              "/leave",  "/commands", "/applied", "/end"};
constexpr size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool digits(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool lower_hex(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The answer of one request that the Link accepted, against what the Link holds after it.
void check_accepted(const bridge::Link& before, const bridge::Link& link, std::string_view path,
                    std::string_view key, const bridge::Reply& r) {
    using bridge::Link;
    if (path == "/status") {
        check(link == before);
        const std::string phase = link.claim && link.claim->key == key
                                      ? (link.claim->approved ? "approved" : "pending")
                                      : "none";
        const std::string expected = std::string("- ") + (link.phone_paired() ? "true" : "false") +
                                     " " + (link.surface.empty() ? "0" : link.surface) + " " +
                                     std::to_string(link.seen) + " " + phase + " " +
                                     std::to_string(link.tab_receipts) + " " +
                                     std::to_string(link.monitor_receipts);
        check(r.body == expected);
    } else if (path == "/claim") {
        check(!before.claim && link.claim && link.claim->key == key && !link.claim->approved);
        check(digits(r.body, 8) && r.body == link.claim->code);
    } else if (path == "/start" || path == "/manual") {
        check(!before.share && link.share && link.surface == controller::name(link.claim->kind));
        check(link.manual == (path == "/manual"));
    } else if (path == "/frame") {
        check(link.frame_number == before.frame_number + 1 && link.latest_frame);
        check(r.body == "ok" && link.pending_input == before.pending_input);
    } else if (path == "/commands") {
        // The input on its way, taken once; otherwise the PC page's request waits for one.
        if (r.awaits_command) {
            check(r.body == "none" && *r.awaits_command == key);
        } else {
            check(before.pending_input && !before.pending_taken && link.pending_taken);
            check(r.body == std::to_string(link.pending_id) + " " + *link.pending_input);
        }
    } else if (path == "/applied") {
        check(r.body == "ok" && link.share);
        check(!link.pending_input || link.pending_id == before.pending_id);
    } else if (path == "/end") {
        // The share ends; a paired phone stays paired with its PIN.
        check(!link.share && !link.claim && link.frame_number == 0 && !link.pending_input);
        check(link.phone_paired() == before.phone_paired());
        if (before.phone_paired()) check(link.pin == before.pin);
    } else if (path == "/stop" || path == "/leave") {
        // Fresh values: a new PIN with all its attempts, the receipt counters kept.
        check(!link.share && !link.claim && !link.phone_paired() && link.frame_number == 0);
        check(digits(link.pin, 8) && link.pair_attempts == 0 && link.wrong_pins.empty());
        check(link.tab_receipts == before.tab_receipts &&
              link.monitor_receipts == before.monitor_receipts);
    } else if (path == "/pair") {
        check(!before.phone_paired() && link.phone_paired() && r.body == *link.phone_token);
        check(lower_hex(r.body, 32) && link.pair_attempts == before.pair_attempts + 1);
    } else if (path == "/next") {
        if (r.frame) {
            check(r.frame == link.latest_frame && link.sent == link.frame_number);
            check(r.headers.starts_with("X-Frame: " + std::to_string(link.frame_number) + "\r\n"));
        } else {
            check(r.body == (link.share ? "wait" : "none"));
        }
    } else if (path == "/seen") {
        check(r.body == "ok" && (link.share || link == before));
    } else if (path == "/input") {
        check(r.body == "ok" && link.manual && link.share);
        // A browser tab's input waits for the tab's outcome; a monitor's is injected at once.
        if (link.surface == "browser") {
            check(!before.pending_input && link.pending_input && !link.pending_taken);
            check(r.awaits_outcome == link.pending_id);
        }
    }
}

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    using namespace std::chrono_literals;
    qv::Instant now{};
    bridge::Link link = bridge::Link::make(now);
    link.inject = inject;
    g_injections = 0;
    std::string key, token;
    size_t i = 0;
    while (i + 3 <= size) {
        uint8_t op = data[i], len = data[i + 1], dt = data[i + 2];
        i += 3;
        std::string body(reinterpret_cast<const char*>(data + i), std::min<size_t>(len, size - i));
        i += body.size();
        now += std::chrono::milliseconds(dt * 40);
        // Some operations use the values the bridge handed out, so deep paths are reachable.
        if (op & 0x80)
            body = (op & 0x40) ? link.pin : std::to_string(link.frame_number) + " " + body;
        if ((op & 0x30) == 0x30 && link.claim) link.claim->approved = true;
        const size_t index = (op & 0x0f) % kPathCount;
        const std::string path = kPaths[index];
        bool phone = index >= 6 && index <= 10;
        std::string k = phone ? token : key;
        // Or a key one character off: the one handed out, with its last character changed.
        if ((op & 0x30) == 0x10) {
            if (k.empty()) k = std::string(32, '0');
            k.back() = k.back() == '0' ? '1' : '0';
        }

        // The time limits first, as route() itself applies them: what follows is the request's.
        link.expire(now);
        const bridge::Link before = link;
        const uint64_t injections = g_injections;
        auto routed = link.route(phone ? bridge::kPhonePort : bridge::kPcPort, path, k, body, now);
        // A monitor input's answer stands once the desktop has carried it out; the bridge settles
        // it without the Link's mutex.
        const bool handed_over = routed.injection != nullptr;
        const auto r = bridge::settle(std::move(routed));
        check(r.status == 200 || r.status == 403 || r.status == 409 ||
              (r.status == 429 && path == "/pair"));
        if (r.status == 200) {
            check_accepted(before, link, path, k, r);
            if (path == "/input") check(handed_over == (link.surface == "monitor"));
        } else {
            check(r.status == 409 ? (path == "/input" && r.body == "busy") : r.body == "Rifiutato");
            bridge::Link unchanged = before;
            // A wrong PIN is refused but counts as one of the PIN's attempts.
            if (path == "/pair" && link.pair_attempts == before.pair_attempts + 1) {
                unchanged.pair_attempts = link.pair_attempts;
                unchanged.wrong_pins = link.wrong_pins;
            }
            // An input not taken, or not carried out, has used up its sequence number.
            if (path == "/input" && g_injections == injections + 1) unchanged.share = link.share;
            check(link == unchanged);
        }
        check(link.seen <= link.sent && link.sent <= link.frame_number);
        check(link.tab_receipts >= before.tab_receipts &&
              link.monitor_receipts >= before.monitor_receipts);
        check(link.pair_attempts <= bridge::kPairAttemptsAll);
        for (const auto& [user, wrong] : link.wrong_pins) check(wrong <= bridge::kPairAttempts);

        if (path == "/pair" && r.status == 200) token = r.body;
        if (path == "/claim" && r.status == 403 && key.empty()) key = std::string(32, 'a');
    }
    return 0;
}
