// Invite::parse on arbitrary text: never crashes, and whatever it accepts encodes to a text that
// parses back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/channel/invite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    std::string_view text(reinterpret_cast<const char*>(data), size);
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
    auto without_relay = channel::Invite::parse(text, std::nullopt);
    if (without_relay && without_relay->kind == channel::Invite::Kind::relay) std::abort();
    return 0;
}
