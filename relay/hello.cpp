#include "relay/hello.h"

namespace relay {
namespace {

constexpr size_t kRoleOffset = kMagic.size();
constexpr size_t kRoomOffset = kRoleOffset + 1;
static_assert(kRoomOffset + sizeof(Room) == kHelloSize);

bool valid_role(std::byte b) {
    return b == std::byte{'H'} || b == std::byte{'J'};
}

}  // namespace

HelloState check_hello(std::span<const std::byte> received) {
    size_t n = received.size() < kHelloSize ? received.size() : kHelloSize;
    for (size_t i = 0; i < n && i < kMagic.size(); ++i) {
        if (received[i] != kMagic[i]) return HelloState::invalid;
    }
    if (n > kRoleOffset && !valid_role(received[kRoleOffset])) return HelloState::invalid;
    return n == kHelloSize ? HelloState::complete : HelloState::incomplete;
}

std::optional<Hello> parse_hello(std::span<const std::byte> bytes) {
    if (bytes.size() != kHelloSize || check_hello(bytes) != HelloState::complete) {
        return std::nullopt;
    }
    Hello hello;
    hello.role = bytes[kRoleOffset] == std::byte{'H'} ? Role::host : Role::joiner;
    for (size_t i = kRoomOffset; i < kHelloSize; ++i) {
        hello.room = (hello.room << 8) | static_cast<uint8_t>(bytes[i]);
    }
    return hello;
}

std::array<std::byte, kHelloSize> encode_hello(const Hello& hello) {
    std::array<std::byte, kHelloSize> out{};
    for (size_t i = 0; i < kMagic.size(); ++i) out[i] = kMagic[i];
    out[kRoleOffset] = hello.role == Role::host ? std::byte{'H'} : std::byte{'J'};
    Room room = hello.room;
    for (size_t i = kHelloSize; i-- > kRoomOffset;) {
        out[i] = static_cast<std::byte>(static_cast<uint8_t>(room));
        room >>= 8;
    }
    return out;
}

}  // namespace relay
