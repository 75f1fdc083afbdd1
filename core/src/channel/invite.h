// channel::Invite: the short text two people pass to each other so that their computers can meet
// and open a channel keyed by its 32-byte key. Direct invites ("QV1-a.b.c.d:port-KEY") name the
// inviting computer's listener; relay invites ("QV2-ROOM-KEY") name a room on the relay endpoint,
// which is not written in the text but taken from the setting QUORVANE_RELAY on both computers.
// Invite::encode and Invite::parse are pure functions of their input and of that setting; every
// function here may be called from any thread (the setting is read, never written).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/endpoint.h"
#include "common/net.h"
#include "common/random.h"
#include "core/src/channel/code.h"

namespace qv::channel {

using Key = std::array<std::byte, 32>;

// The environment variable holding the relay endpoint ("a.b.c.d:port"), and its value when unset.
inline constexpr const char* kRelaySetting = "QUORVANE_RELAY";
inline constexpr std::string_view kDefaultRelay = "127.0.0.1:39390";

// True when `address` may be used by an invite: not 0.0.0.0, not 255.255.255.255, not multicast
// (first octet 224..239), port 1024 or higher. Loopback and private addresses pass.
bool usable_address(const qv::net::Address& address);

// The relay endpoint a setting value gives: nullptr means unset (the default); a value that is
// not an IPv4 socket address or fails usable_address gives nothing.
std::optional<qv::net::Address> relay_endpoint_from(const char* setting);
// The configured relay endpoint (setting.h: QUORVANE_RELAY, else the user's or the system's
// configuration file; read on every call), or nothing when the setting is invalid; then every
// relay invite is invalid, those this computer makes included.
std::optional<qv::net::Address> relay_endpoint();

inline constexpr size_t kRoomDigits = 32;
inline constexpr size_t kKeyDigits = 64;

// The hexadecimal texts of invites: a key as 64 digits, a room as 32 (most significant first),
// written in lower case and read in either; nothing for a text of another length or digit.
std::string key_text(const Key& key);
std::optional<Key> key_from_text(std::string_view text);
std::optional<qv::u128> room_from_text(std::string_view text);

struct Invite {
    enum class Kind { direct, relay };

    Kind kind = Kind::direct;
    qv::u128 room = 0;         // relay invites only; zero in direct ones
    Key key{};                 // the channel's pre-shared key, exactly as written in the text
    qv::net::Address address;  // direct: the inviting listener; relay: the relay endpoint
    // Protocol 2 (invite2.h): the forms that name their endpoint, and short codes. These
    // sessions open with the capability exchange; the fields below are unused in protocol 1.
    int protocol = 1;
    qv::net::Endpoint endpoint;  // the relay, or the inviting listener of a direct invite
    std::optional<Code> code;    // joiner: the code typed; host: the code offered beside the text

    bool operator==(const Invite&) const = default;

    // A relay invite with a fresh room and key at `relay` (normally relay_endpoint()).
    static Invite fresh_relay(const qv::net::Address& relay);
    // A direct invite with a fresh key to the listener at `address`.
    static Invite fresh_direct(const qv::net::Address& address);

    // The text form, key and room in lower-case hexadecimal: a relay invite is always 101
    // characters, a direct one 81 to 90. The relay endpoint is not written.
    static std::string encode(const Invite& invite);

    // The invite a text gives, or nothing for any malformed, truncated or out-of-range text.
    // White space around the text is ignored; hexadecimal digits may be of either case.
    // A relay invite gets the configured relay endpoint as its address.
    static std::optional<Invite> parse(std::string_view text);
    // The same with the relay endpoint given (nothing: every relay invite is refused).
    static std::optional<Invite> parse(std::string_view text,
                                       const std::optional<qv::net::Address>& relay);
};

}  // namespace qv::channel
