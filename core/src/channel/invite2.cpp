/*
 * Makes, writes and reads protocol 2 invites, whose text names its own endpoint, and sorts
 * whatever a joining user enters into a short code, a protocol 2 text or a protocol 1 text. The
 * first character or the prefix settles the form, and a text that then fails is not tried as
 * another. The configured relay matters only to codes and protocol 1 relay invites.
 */
#include "core/src/channel/invite2.h"

#include "common/utf8.h"
#include "core/src/channel/setting.h"

namespace qv::channel {
namespace {

// Both are four characters, the number parse2() strips whichever one matched.
constexpr std::string_view kRelay2Prefix = "QVR-";
constexpr std::string_view kDirect2Prefix = "QVD-";

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Drops white space inside the text too, so an invite broken over several lines in a message can
// still be read.
std::string without_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!ascii_space(c)) out += c;
    }
    return out;
}

// Enough to tell a code from an invite text, since the invite prefixes all begin with a letter.
bool starts_with_digit(std::string_view text) {
    text = qv::utf8::trim(text);
    return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

}  // namespace

std::optional<qv::net::Endpoint> relay_endpoint2_from(const char* setting) {
    return qv::net::parse_endpoint(setting ? std::string_view(setting) : kDefaultRelay);
}

std::optional<qv::net::Endpoint> relay_endpoint2() {
    auto setting = relay_setting();
    return relay_endpoint2_from(setting ? setting->c_str() : nullptr);
}

Invite fresh_relay2(const qv::net::Endpoint& relay) {
    Invite invite;
    invite.kind = Invite::Kind::relay;
    invite.protocol = 2;
    invite.room = qv::random();
    invite.key = qv::random_key();
    // Protocol 2 fills `endpoint` and leaves the protocol 1 field `address` at its default.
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
    // Only relay invites carry a room, placed between the endpoint and the key; parse2() relies on
    // this order.
    if (relay) {
        text += qv::hex32(invite.room);
        text += '-';
    }
    text += key_text(invite.key);
    return text;
}

std::optional<Invite> parse2(std::string_view raw) {
    std::string text = without_space(raw);
    std::string_view t = text;
    // `t` is a view into `text`, which must outlive it; the steps below shorten the view and never
    // the string.
    bool relay = t.starts_with(kRelay2Prefix);
    if (!relay && !t.starts_with(kDirect2Prefix)) return std::nullopt;
    t.remove_prefix(4);
    // From the right: the key, then (relay) the room; the rest is the endpoint, whose host name
    // may hold hyphens of its own.
    if (t.size() < kKeyDigits + 1) return std::nullopt;
    // The check above guarantees 65 characters, a key and its hyphen, so the subtraction cannot
    // wrap. With "a-b:443-ROOM-KEY", taking the key and then the room off the end leaves "a-b:443"
    // whole.
    auto key = key_from_text(t.substr(t.size() - kKeyDigits));
    t.remove_suffix(kKeyDigits);
    if (!key || !t.ends_with('-')) return std::nullopt;
    t.remove_suffix(1);
    Invite invite;
    if (relay) {
        // The same guard for the room: 32 digits and the hyphen before them.
        if (t.size() < kRoomDigits + 1) return std::nullopt;
        auto room = room_from_text(t.substr(t.size() - kRoomDigits));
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

// Takes both relay endpoints as arguments so that the choice depends on nothing else: `relay`
// serves short codes, `relay1` protocol 1 relay invites. Either may be empty, which refuses just
// the form that needs it.
std::optional<Invite> parse_join(std::string_view text,
                                 const std::optional<qv::net::Endpoint>& relay,
                                 const std::optional<qv::net::Address>& relay1) {
    if (starts_with_digit(text)) {
        auto code = parse_code(text);
        if (!code || !relay) return std::nullopt;
        Invite invite;
        invite.kind = Invite::Kind::relay;
        invite.protocol = 2;
        // The room is computed from the code, so the joiner types nothing else; the code itself
        // stays in the invite for the session.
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
    // Both settings are looked up on each call, even for a text that names its own endpoint.
    return parse_join(text, relay_endpoint2(), relay_endpoint());
}

}  // namespace qv::channel
