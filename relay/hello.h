// The relay hello: the 21 clear bytes a client sends first ("QV11", role 'H' or 'J', the 16-byte
// room number, big-endian). Pure functions over bytes; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/random.h"

namespace relay {

using Room = qv::u128;

enum class Role { host, joiner };

struct Hello {
    Role role = Role::host;
    Room room = 0;
    bool operator==(const Hello&) const = default;
};

inline constexpr size_t kHelloSize = 21;
inline constexpr std::array<std::byte, 4> kMagic = {std::byte{'Q'}, std::byte{'V'}, std::byte{'1'},
                                                    std::byte{'1'}};
// Single-byte answers of the relay.
inline constexpr std::byte kRegistered{'R'};
inline constexpr std::byte kPaired{'P'};

enum class HelloState { incomplete, invalid, complete };

// Looks at the first bytes a client sent (at most kHelloSize are examined). A prefix that can
// no longer become a hello is invalid at once, so garbage is refused without waiting for more.
HelloState check_hello(std::span<const std::byte> received);

// The hello in exactly kHelloSize bytes, or nothing when they are not a valid hello.
std::optional<Hello> parse_hello(std::span<const std::byte> bytes);

// The 21 bytes of a hello (used by clients and tests).
std::array<std::byte, kHelloSize> encode_hello(const Hello& hello);

}  // namespace relay
