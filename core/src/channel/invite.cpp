/*
 * Makes, writes and reads protocol 1 invites, along with the hexadecimal forms of keys and rooms.
 * Parsing branches on the prefix to fill in the kind, room and address, then checks the address
 * and the key in steps common to both kinds. Encoding is its inverse except for a relay's address,
 * which is left out and supplied by the reader's own setting. A text that fails any check gives
 * nothing, not a partly filled invite.
 */
#include "core/src/channel/invite.h"

#include "common/utf8.h"
#include "core/src/channel/setting.h"

namespace qv::channel {
namespace {

// Both prefixes must stay four characters long, as parse() cuts the text at that fixed place.
constexpr std::string_view kDirectPrefix = "QV1-";
constexpr std::string_view kRelayPrefix = "QV2-";

// Gives -1 for anything but a hexadecimal digit; callers test for it before combining digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string key_text(const Key& key) {
    std::string text;
    text.reserve(kKeyDigits);
    for (std::byte b : key) {
        // The high half comes first: 0xa7 gives 10 and 7, written "a7".
        auto v = static_cast<unsigned>(b);
        text += kHexDigits[v >> 4];
        text += kHexDigits[v & 15];
    }
    return text;
}

std::optional<Key> key_from_text(std::string_view text) {
    if (text.size() != kKeyDigits) return std::nullopt;
    Key key{};
    for (size_t i = 0; i < key.size(); ++i) {
        int hi = hex_value(text[2 * i]);
        int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Reverses key_text(): "a7" becomes 10 * 16 + 7 = 167.
        key[i] = static_cast<std::byte>(hi * 16 + lo);
    }
    return key;
}

std::optional<qv::u128> room_from_text(std::string_view text) {
    if (text.size() != kRoomDigits) return std::nullopt;
    qv::u128 room = 0;
    for (char c : text) {
        int v = hex_value(c);
        if (v < 0) return std::nullopt;
        // Each digit pushes the earlier ones up four bits, so "1f" makes 31. The 32 digits fill
        // the 128 bits exactly and nothing is shifted out.
        room = (room << 4) | static_cast<qv::u128>(v);
    }
    return room;
}

bool usable_address(const qv::net::Address& address) {
    uint32_t first = address.ip >> 24;
    return address.ip != 0 && address.ip != 0xFFFFFFFFu && !(first >= 224 && first <= 239) &&
           address.port >= 1024;
}

std::optional<qv::net::Address> relay_endpoint_from(const char* setting) {
    // Only null selects the default; an empty setting counts as set and is parsed as it stands.
    auto address = qv::net::parse_address(setting ? std::string_view(setting) : kDefaultRelay);
    if (!address || !usable_address(*address)) return std::nullopt;
    return address;
}

std::optional<qv::net::Address> relay_endpoint() {
    auto setting = relay_setting();
    return relay_endpoint_from(setting ? setting->c_str() : nullptr);
}

Invite Invite::fresh_relay(const qv::net::Address& relay) {
    Invite invite;
    invite.kind = Kind::relay;
    invite.room = qv::random();
    invite.key = qv::random_key();
    invite.address = relay;
    return invite;
}

Invite Invite::fresh_direct(const qv::net::Address& address) {
    Invite invite;
    invite.kind = Kind::direct;
    invite.key = qv::random_key();
    invite.address = address;
    return invite;
}

std::string Invite::encode(const Invite& invite) {
    std::string text;
    // The longest text, a relay invite: 4 for the prefix, 32 for the room, 1 for the hyphen and 64
    // for the key.
    text.reserve(101);
    if (invite.kind == Kind::relay) {
        text += kRelayPrefix;
        text += qv::hex32(invite.room);
    } else {
        text += kDirectPrefix;
        text += qv::net::format_address(invite.address);
    }
    text += '-';
    text += key_text(invite.key);
    return text;
}

std::optional<Invite> Invite::parse(std::string_view text) {
    return parse(text, relay_endpoint());
}

std::optional<Invite> Invite::parse(std::string_view text,
                                    const std::optional<qv::net::Address>& relay) {
    text = qv::utf8::trim(text);
    if (text.size() < 4) return std::nullopt;
    std::string_view prefix = text.substr(0, 4);
    std::string_view rest = text.substr(4);

    Invite invite;
    std::string_view key_digits;
    if (prefix == kRelayPrefix) {
        size_t dash = rest.find('-');
        // The first hyphen must follow exactly 32 characters, which also rules out a text with
        // none.
        if (dash != kRoomDigits) return std::nullopt;
        auto room = room_from_text(rest.substr(0, kRoomDigits));
        if (!room) return std::nullopt;
        // A missing relay endpoint refuses relay invites only; direct ones never consult it.
        if (!relay) return std::nullopt;
        invite.kind = Kind::relay;
        invite.room = *room;
        invite.address = *relay;
        key_digits = rest.substr(dash + 1);
    } else if (prefix == kDirectPrefix) {
        // An IPv4 address with its port holds no hyphen, so the first one ends it.
        size_t dash = rest.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        auto address = qv::net::parse_address(rest.substr(0, dash));
        if (!address) return std::nullopt;
        invite.kind = Kind::direct;
        invite.address = *address;
        key_digits = rest.substr(dash + 1);
    } else {
        return std::nullopt;
    }
    if (!usable_address(invite.address)) return std::nullopt;
    // The digits run to the end of the text, so anything trailing the key breaks its length of 64
    // and is refused.
    auto key = key_from_text(key_digits);
    if (!key) return std::nullopt;
    invite.key = *key;
    return invite;
}

}  // namespace qv::channel
