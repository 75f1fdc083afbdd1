// Fuzzes Link::route with sequences of requests on both ports against one Link, with time moving.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/src/bridge/link.h"

namespace qv {
namespace {

std::shared_ptr<input::Pending> no_injection(const input::InputAction&) {
    return std::make_shared<input::Pending>(input::Outcome::done);
}

const char* const kPaths[] = {"/status", "/claim", "/start", "/manual", "/frame", "/stop",
                              "/pair",   "/next",  "/seen",  "/input",  "/leave"};

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    using namespace std::chrono_literals;
    qv::Instant now{};
    bridge::Link link = bridge::Link::make(now);
    link.inject = no_injection;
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
        const char* path = kPaths[(op & 0x0f) % 11];
        bool phone = (op & 0x0f) % 11 >= 6;
        std::string_view k = phone ? std::string_view(token) : std::string_view(key);
        auto r = link.route(phone ? bridge::kPhonePort : bridge::kPcPort, path, k, body, now);
        if (std::string(path) == "/pair" && r.status == 200) token = r.body;
        if (std::string(path) == "/claim" && r.status == 403 && key.empty())
            key = std::string(32, 'a');
        if (r.status != 200 && r.status != 403 && r.status != 409) __builtin_trap();
        link.expire(now);
    }
    return 0;
}
