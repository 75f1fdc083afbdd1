/*
 * Checks, reads and writes the fixed hello layout: magic at offset 0, role at 4, room from 5.
 * check() judges a prefix as it grows, and parse() relies on it before it picks out the fields.
 */
#include "common/relay_hello.h"

namespace qv::relay_hello {
namespace {

constexpr size_t kRoleOffset = kMagic.size();
constexpr size_t kRoomOffset = kRoleOffset + 1;
// 5 + 16 = 21; a change to the magic or the size that breaks this sum stops the build.
static_assert(kRoomOffset + sizeof(qv::u128) == kSize);

bool valid_role(std::byte b) {
    return b == std::byte{'H'} || b == std::byte{'J'};
}

}  // namespace

State check(std::span<const std::byte> received) {
    size_t n = received.size() < kSize ? received.size() : kSize;
    for (size_t i = 0; i < n && i < kMagic.size(); ++i) {
        if (received[i] != kMagic[i]) return State::invalid;
    }
    if (n > kRoleOffset && !valid_role(received[kRoleOffset])) return State::invalid;
    return n == kSize ? State::complete : State::incomplete;
}

std::optional<Hello> parse(std::span<const std::byte> bytes) {
    // check() ignores bytes beyond kSize, so the exact length is tested here as well.
    if (bytes.size() != kSize || check(bytes) != State::complete) return std::nullopt;
    Hello hello;
    // Only 'H' and 'J' get past check(), so whatever is not 'H' is a joiner.
    hello.role = bytes[kRoleOffset] == std::byte{'H'} ? Role::host : Role::joiner;
    hello.room = qv::u128_from_bytes(bytes.subspan<kRoomOffset, 16>());
    return hello;
}

std::array<std::byte, kSize> encode(const Hello& hello) {
    std::array<std::byte, kSize> out{};
    for (size_t i = 0; i < kMagic.size(); ++i) out[i] = kMagic[i];
    out[kRoleOffset] = hello.role == Role::host ? std::byte{'H'} : std::byte{'J'};
    auto room = qv::u128_bytes(hello.room);
    std::copy(room.begin(), room.end(), out.begin() + kRoomOffset);
    return out;
}

}  // namespace qv::relay_hello
