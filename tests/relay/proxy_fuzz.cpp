// Fuzzes the PROXY v2 reader: fed in arbitrary pieces, as a socket would deliver them, its
// verdict on a prefix never goes from invalid back to incomplete, a complete header never claims
// more bytes than it was given or than the relay takes, and the verdict on the whole input
// agrees with the verdict reached piece by piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "relay/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::span(reinterpret_cast<const std::byte*>(data), size);
    relay::ProxyState last = relay::ProxyState::incomplete;
    relay::ProxyHeader header;
    size_t n = 0;
    while (n < size && last == relay::ProxyState::incomplete) {
        n += size > 0 ? static_cast<size_t>(data[n]) % 7 + 1 : 1;
        if (n > size) n = size;
        last = relay::check_proxy(bytes.first(n), &header);
        if (last == relay::ProxyState::complete) {
            if (header.size > n || header.size > relay::kProxyMaxSize) std::abort();
            if (header.size < relay::kProxyFixedSize) std::abort();
            // The verdict depends on the header's own bytes only.
            relay::ProxyHeader again;
            if (relay::check_proxy(bytes.first(header.size), &again) !=
                    relay::ProxyState::complete ||
                again.size != header.size || again.source_ip != header.source_ip) {
                std::abort();
            }
        }
    }
    if (last == relay::ProxyState::invalid &&
        relay::check_proxy(bytes, nullptr) != relay::ProxyState::invalid) {
        std::abort();
    }
    return 0;
}
