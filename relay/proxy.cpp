/*
 * Recognises and decodes a PROXY v2 header from the bytes received so far. check_proxy keeps no
 * state: the caller passes the whole prefix again after each read until the answer is no longer
 * incomplete. Each field is judged as soon as its bytes are there, so a bad start is refused
 * without waiting for the rest. looks_like_proxy compares the signature alone.
 */
#include "relay/proxy.h"

namespace relay {
namespace {

constexpr uint8_t kVersion2 = 0x20;
constexpr uint8_t kCommandLocal = 0x00;
constexpr uint8_t kCommandProxy = 0x01;
constexpr uint8_t kTcpOverIpv4 = 0x11;
constexpr uint8_t kTcpOverIpv6 = 0x21;
constexpr size_t kIpv4AddressesSize = 12;  // source and destination address, then ports
constexpr size_t kIpv6AddressesSize = 36;

uint8_t at(std::span<const std::byte> b, size_t i) {
    return static_cast<uint8_t>(b[i]);
}

}  // namespace

bool looks_like_proxy(std::span<const std::byte> received) {
    if (received.empty()) return false;
    for (size_t i = 0; i < received.size() && i < kProxySignature.size(); ++i) {
        if (at(received, i) != kProxySignature[i]) return false;
    }
    return true;
}

ProxyState check_proxy(std::span<const std::byte> received, ProxyHeader* header) {
    size_t n = received.size();
    for (size_t i = 0; i < n && i < kProxySignature.size(); ++i) {
        if (at(received, i) != kProxySignature[i]) return ProxyState::invalid;
    }
    // Byte 12 holds version and command, so 13 bytes are needed before it may be read.
    if (n <= 12) return ProxyState::incomplete;
    uint8_t ver_cmd = at(received, 12);
    if ((ver_cmd & 0xf0) != kVersion2) return ProxyState::invalid;
    uint8_t command = ver_cmd & 0x0f;
    if (command != kCommandLocal && command != kCommandProxy) return ProxyState::invalid;
    if (n < kProxyFixedSize) return ProxyState::incomplete;
    uint8_t family = at(received, 13);
    // The length is big-endian and counts what follows the fixed 16 bytes: 0x01 0x02 is 258, a
    // total of 274.
    size_t length = (size_t{at(received, 14)} << 8) | at(received, 15);
    size_t total = kProxyFixedSize + length;
    if (total > kProxyMaxSize) return ProxyState::invalid;
    // Together with the wait for `total` below, this keeps the address reads inside both the
    // header and the received bytes.
    if (command == kCommandProxy && family == kTcpOverIpv4 && length < kIpv4AddressesSize) {
        return ProxyState::invalid;
    }
    if (command == kCommandProxy && family == kTcpOverIpv6 && length < kIpv6AddressesSize) {
        return ProxyState::invalid;
    }
    if (n < total) return ProxyState::incomplete;
    ProxyHeader h;
    h.size = total;
    if (command == kCommandProxy && family == kTcpOverIpv4) {
        const size_t a = kProxyFixedSize;
        h.source_ip =
            mapped_ipv4((uint32_t{at(received, a)} << 24) | (uint32_t{at(received, a + 1)} << 16) |
                        (uint32_t{at(received, a + 2)} << 8) | at(received, a + 3));
        // The source port follows two 4-byte addresses, hence offset 8; 0x01 0xbb is 443.
        h.source_port = static_cast<uint16_t>((at(received, a + 8) << 8) | at(received, a + 9));
    } else if (command == kCommandProxy && family == kTcpOverIpv6) {
        const size_t a = kProxyFixedSize;
        Ip ip = 0;
        for (size_t i = 0; i < 16; ++i) ip = ip << 8 | at(received, a + i);
        h.source_ip = ip;
        h.source_port = static_cast<uint16_t>((at(received, a + 32) << 8) | at(received, a + 33));
    } else if (command == kCommandProxy) {
        // A client of another family (Unix, unspecified) cannot be told apart from its
        // neighbours by the relay's limits: refused rather than counted as the front end.
        return ProxyState::invalid;
    }
    // Written on completion alone, so the caller's header is untouched by the other results; null
    // is allowed.
    if (header) *header = h;
    return ProxyState::complete;
}

}  // namespace relay
