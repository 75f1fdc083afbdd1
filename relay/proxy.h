// The PROXY protocol version 2 header that a trusted front end (HAProxy's send-proxy-v2) puts
// before a client's own bytes: a 12-byte signature, version and command, family, a length, then
// the addresses and optional TLVs. Pure functions over bytes; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "relay/address.h"

namespace relay {

inline constexpr std::array<uint8_t, 12> kProxySignature = {0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d,
                                                            0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a};
// Signature, version/command, family, length.
inline constexpr size_t kProxyFixedSize = 16;
// The longest header taken: the addresses and a few TLVs (HAProxy sends none by default).
inline constexpr size_t kProxyMaxSize = kProxyFixedSize + 512;

enum class ProxyState { incomplete, invalid, complete };

struct ProxyHeader {
    size_t size = 0;  // bytes of the whole header
    // The client's address (IPv4 mapped) and port for a PROXY command over TCP/IPv4 or
    // TCP/IPv6; nothing for LOCAL (the front end's own connection, such as a health check).
    std::optional<Ip> source_ip;
    uint16_t source_port = 0;
};

// Looks at the first bytes of a connection. A prefix that cannot begin a header is invalid at
// once; `header` is filled when complete.
ProxyState check_proxy(std::span<const std::byte> received, ProxyHeader* header);

// True when `received` (at least one byte) could be the start of a PROXY v2 signature: how a
// connection from an untrusted address that sends one is told from plain garbage.
bool looks_like_proxy(std::span<const std::byte> received);

}  // namespace relay
