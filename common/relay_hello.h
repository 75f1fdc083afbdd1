// The relay hello, the 21 clear bytes a client sends first ("QV11", role 'H' or 'J', the 16-byte
// room number, big-endian), and the relay's single-byte answers. The one description of these
// bytes, for the relay that reads them and the peer link that writes them. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/u128.h"

namespace qv::relay_hello {

enum class Role { host, joiner };

struct Hello {
    Role role = Role::host;
    qv::u128 room = 0;
    bool operator==(const Hello&) const = default;
};

inline constexpr size_t kSize = 21;
inline constexpr std::array<std::byte, 4> kMagic = {std::byte{'Q'}, std::byte{'V'}, std::byte{'1'},
                                                    std::byte{'1'}};
// The relay's answers: the host's room is registered; the host and the joiner are paired.
inline constexpr std::byte kRegistered{'R'};
inline constexpr std::byte kPaired{'P'};

enum class State { incomplete, invalid, complete };

// Looks at the first bytes a client sent (at most kSize are examined). A prefix that can no
// longer become a hello is invalid at once, so garbage is refused without waiting for more.
State check(std::span<const std::byte> received);

// The hello in exactly kSize bytes, or nothing when they are not a valid hello.
std::optional<Hello> parse(std::span<const std::byte> bytes);

// The kSize bytes of a hello.
std::array<std::byte, kSize> encode(const Hello& hello);

}  // namespace qv::relay_hello
