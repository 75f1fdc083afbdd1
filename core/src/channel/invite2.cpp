#include "core/src/channel/invite2.h"

#include <cstdlib>

#include "common/utf8.h"

namespace qv::channel {
namespace {

constexpr std::string_view kRelay2Prefix = "QVR-";
constexpr std::string_view kDirect2Prefix = "QVD-";
constexpr size_t kRoomDigits = 32;
constexpr size_t kKeyDigits = 64;
constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string without_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!ascii_space(c)) out += c;
    }
    return out;
}

std::string hex_key(const Key& key) {
    std::string text;
    for (std::byte b : key) {
        auto v = static_cast<unsigned>(b);
        text += kHexDigits[v >> 4];
        text += kHexDigits[v & 15];
    }
    return text;
}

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

std::optional<qv::u128> parse_room(std::string_view text) {
    if (text.size() != kRoomDigits) return std::nullopt;
    qv::u128 room = 0;
    for (char c : text) {
        int v = hex_value(c);
        if (v < 0) return std::nullopt;
        room = (room << 4) | static_cast<qv::u128>(v);
    }
    return room;
}

bool starts_with_digit(std::string_view text) {
    text = qv::utf8::trim(text);
    return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

}  // namespace

std::optional<qv::net::Endpoint> relay_endpoint2_from(const char* setting) {
    return qv::net::parse_endpoint(setting ? std::string_view(setting) : kDefaultRelay);
}

std::optional<qv::net::Endpoint> relay_endpoint2() {
    return relay_endpoint2_from(std::getenv(kRelaySetting));
}

Invite fresh_relay2(const qv::net::Endpoint& relay) {
    Invite invite;
    invite.kind = Invite::Kind::relay;
    invite.protocol = 2;
    invite.room = qv::random();
    invite.key = qv::random_key();
    invite.endpoint = relay;
    return invite;
}

Invite fresh_direct2(const qv::net::Endpoint& listener) {
    Invite invite;
    invite.kind = Invite::Kind::direct;
    invite.protocol = 2;
    invite.key = qv::random_key();
    invite.endpoint = listener;
    return invite;
}

std::string encode2(const Invite& invite) {
    bool relay = invite.kind == Invite::Kind::relay;
    std::string text(relay ? kRelay2Prefix : kDirect2Prefix);
    text += qv::net::format_endpoint(invite.endpoint);
    text += '-';
    if (relay) {
        text += qv::hex32(invite.room);
        text += '-';
    }
    text += hex_key(invite.key);
    return text;
}

std::optional<Invite> parse2(std::string_view raw) {
    std::string text = without_space(raw);
    std::string_view t = text;
    bool relay = t.starts_with(kRelay2Prefix);
    if (!relay && !t.starts_with(kDirect2Prefix)) return std::nullopt;
    t.remove_prefix(4);
    // From the right: the key, then (relay) the room; the rest is the endpoint, whose host name
    // may hold hyphens of its own.
    if (t.size() < kKeyDigits + 1) return std::nullopt;
    auto key = parse_key(t.substr(t.size() - kKeyDigits));
    t.remove_suffix(kKeyDigits);
    if (!key || !t.ends_with('-')) return std::nullopt;
    t.remove_suffix(1);
    Invite invite;
    if (relay) {
        if (t.size() < kRoomDigits + 1) return std::nullopt;
        auto room = parse_room(t.substr(t.size() - kRoomDigits));
        t.remove_suffix(kRoomDigits);
        if (!room || !t.ends_with('-')) return std::nullopt;
        t.remove_suffix(1);
        invite.room = *room;
    }
    auto endpoint = qv::net::parse_endpoint(t);
    if (!endpoint) return std::nullopt;
    invite.kind = relay ? Invite::Kind::relay : Invite::Kind::direct;
    invite.protocol = 2;
    invite.key = *key;
    invite.endpoint = *endpoint;
    return invite;
}

std::optional<Invite> parse_join(std::string_view text,
                                 const std::optional<qv::net::Endpoint>& relay,
                                 const std::optional<qv::net::Address>& relay1) {
    if (starts_with_digit(text)) {
        auto code = parse_code(text);
        if (!code || !relay) return std::nullopt;
        Invite invite;
        invite.kind = Invite::Kind::relay;
        invite.protocol = 2;
        invite.room = code_room(*code);
        invite.endpoint = *relay;
        invite.code = code;
        return invite;
    }
    std::string_view trimmed = qv::utf8::trim(text);
    if (trimmed.starts_with(kRelay2Prefix) || trimmed.starts_with(kDirect2Prefix))
        return parse2(trimmed);
    return Invite::parse(text, relay1);
}

std::optional<Invite> parse_join(std::string_view text) {
    return parse_join(text, relay_endpoint2(), relay_endpoint());
}

}  // namespace qv::channel
