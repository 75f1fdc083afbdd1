#include "core/src/channel/invite.h"

#include <cstdlib>

namespace qv::channel {
namespace {

constexpr std::string_view kDirectPrefix = "QV1-";
constexpr std::string_view kRelayPrefix = "QV2-";
constexpr size_t kRoomDigits = 32;
constexpr size_t kKeyDigits = 64;

// The UTF-8 forms of the Unicode white space characters beyond ASCII: U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view s) {
    for (bool again = true; again && !s.empty();) {
        again = false;
        if (ascii_space(s.front())) {
            s.remove_prefix(1);
            again = true;
            continue;
        }
        for (std::string_view w : kWideSpaces) {
            if (s.starts_with(w)) {
                s.remove_prefix(w.size());
                again = true;
                break;
            }
        }
    }
    for (bool again = true; again && !s.empty();) {
        again = false;
        if (ascii_space(s.back())) {
            s.remove_suffix(1);
            again = true;
            continue;
        }
        for (std::string_view w : kWideSpaces) {
            if (s.ends_with(w)) {
                s.remove_suffix(w.size());
                again = true;
                break;
            }
        }
    }
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kHexDigits[] = "0123456789abcdef";

std::optional<Key> parse_key(std::string_view text) {
    if (text.size() != kKeyDigits) return std::nullopt;
    Key key{};
    for (size_t i = 0; i < key.size(); ++i) {
        int hi = hex_value(text[2 * i]);
        int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::byte>(hi * 16 + lo);
    }
    return key;
}

}  // namespace

bool usable_address(const qv::net::Address& address) {
    uint32_t first = address.ip >> 24;
    return address.ip != 0 && address.ip != 0xFFFFFFFFu && !(first >= 224 && first <= 239) &&
           address.port >= 1024;
}

std::optional<qv::net::Address> relay_endpoint_from(const char* setting) {
    auto address = qv::net::parse_address(setting ? std::string_view(setting) : kDefaultRelay);
    if (!address || !usable_address(*address)) return std::nullopt;
    return address;
}

std::optional<qv::net::Address> relay_endpoint() {
    return relay_endpoint_from(std::getenv(kRelaySetting));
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
    text.reserve(101);
    if (invite.kind == Kind::relay) {
        text += kRelayPrefix;
        text += qv::hex32(invite.room);
    } else {
        text += kDirectPrefix;
        text += qv::net::format_address(invite.address);
    }
    text += '-';
    for (std::byte b : invite.key) {
        auto v = static_cast<unsigned>(b);
        text += kHexDigits[v >> 4];
        text += kHexDigits[v & 15];
    }
    return text;
}

std::optional<Invite> Invite::parse(std::string_view text) {
    return parse(text, relay_endpoint());
}

std::optional<Invite> Invite::parse(std::string_view text,
                                    const std::optional<qv::net::Address>& relay) {
    text = trim(text);
    if (text.size() < 4) return std::nullopt;
    std::string_view prefix = text.substr(0, 4);
    std::string_view rest = text.substr(4);

    Invite invite;
    std::string_view key_text;
    if (prefix == kRelayPrefix) {
        size_t dash = rest.find('-');
        if (dash != kRoomDigits) return std::nullopt;
        qv::u128 room = 0;
        for (char c : rest.substr(0, kRoomDigits)) {
            int v = hex_value(c);
            if (v < 0) return std::nullopt;
            room = (room << 4) | static_cast<qv::u128>(v);
        }
        if (!relay) return std::nullopt;
        invite.kind = Kind::relay;
        invite.room = room;
        invite.address = *relay;
        key_text = rest.substr(dash + 1);
    } else if (prefix == kDirectPrefix) {
        size_t dash = rest.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        auto address = qv::net::parse_address(rest.substr(0, dash));
        if (!address) return std::nullopt;
        invite.kind = Kind::direct;
        invite.address = *address;
        key_text = rest.substr(dash + 1);
    } else {
        return std::nullopt;
    }
    if (!usable_address(invite.address)) return std::nullopt;
    auto key = parse_key(key_text);
    if (!key) return std::nullopt;
    invite.key = *key;
    return invite;
}

}  // namespace qv::channel
