// The relay hello under the relay's own names; the bytes themselves are described once, in
// common/relay_hello.h, for the relay and for the peer link. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "common/relay_hello.h"

namespace relay {

using Room = qv::u128;
using Role = qv::relay_hello::Role;
using Hello = qv::relay_hello::Hello;
using HelloState = qv::relay_hello::State;

inline constexpr size_t kHelloSize = qv::relay_hello::kSize;
inline constexpr auto kMagic = qv::relay_hello::kMagic;
inline constexpr std::byte kRegistered = qv::relay_hello::kRegistered;
inline constexpr std::byte kPaired = qv::relay_hello::kPaired;

inline HelloState check_hello(std::span<const std::byte> received) {
    return qv::relay_hello::check(received);
}
inline std::optional<Hello> parse_hello(std::span<const std::byte> bytes) {
    return qv::relay_hello::parse(bytes);
}
inline std::array<std::byte, kHelloSize> encode_hello(const Hello& hello) {
    return qv::relay_hello::encode(hello);
}

}  // namespace relay
