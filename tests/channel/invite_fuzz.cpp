// Invite::parse and what JOIN accepts besides (protocol-2 invites, short codes) on arbitrary text:
// never crashes, and whatever is accepted encodes to a text that parses back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/channel/invite.h"
#include "core/src/channel/invite2.h"

// Hands the same raw text to each parser in turn and aborts when an accepted result breaks a rule,
// which the fuzzer reports as a crash. Refusal is a normal outcome and just leads on to the next
// parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A QV2 text names no relay, so both parses need this same address for their records to
    // compare equal.
    const std::optional<qv::net::Address> relay = qv::net::Address{0x7F000001, 39390};
    auto invite = channel::Invite::parse(text, relay);
    if (invite) {
        std::string encoded = channel::Invite::encode(*invite);
        auto again = channel::Invite::parse(encoded, relay);
        if (!again || !(*again == *invite)) std::abort();
        size_t n = encoded.size();
        if (invite->kind == channel::Invite::Kind::relay ? n != 101 : (n < 81 || n > 90))
            std::abort();
    }
    // With no relay setting there is nowhere to meet, so only direct invites may pass.
    auto without_relay = channel::Invite::parse(text, std::nullopt);
    if (without_relay && without_relay->kind == channel::Invite::Kind::relay) std::abort();

    if (auto v2 = channel::parse2(text)) {
        auto again = channel::parse2(channel::encode2(*v2));
        if (!again || !(*again == *v2) || v2->protocol != 2) std::abort();
    }
    if (auto code = channel::parse_code(text)) {
        auto again = channel::parse_code(channel::format_code(*code));
        if (!again || !(*again == *code) || code->room >= channel::kCodeRooms ||
            code->secret >= channel::kCodeSecrets)
            std::abort();
    }
    const std::optional<qv::net::Endpoint> relay2 =
        qv::net::Endpoint{qv::net::Endpoint::Kind::name, "relay.example.org", 39390};
    if (auto joined = channel::parse_join(text, relay2, relay)) {
        if (joined->code && joined->protocol != 2) std::abort();
    }
    return 0;
}
