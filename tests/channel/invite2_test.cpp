// Protocol-2 invites: their text form and round trips with every kind of endpoint, white space
// inside, malformed texts, the protocol-2 relay setting, and what JOIN reads: short codes,
// protocol-2 invites and the protocol-1 forms under their own rules.
#include "core/src/channel/invite2.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/u128.h"
#include "tests/channel/invite_texts.h"

namespace qv::channel {
namespace {

using qv::net::Address;
using qv::net::Endpoint;

using test::kKey;
using test::kRoom;
const std::optional<Endpoint> kRelay2 = Endpoint{Endpoint::Kind::name, "relay.example.org", 39390};
const std::optional<Address> kRelay1 = Address{0x0A000001, 39390};  // 10.0.0.1:39390

Endpoint endpoint(const std::string& text) {
    auto e = qv::net::parse_endpoint(text);
    EXPECT_TRUE(e.has_value()) << text;
    return e.value_or(Endpoint{});
}

using test::expected_key;
using test::upper;

const char* const kEndpoints[] = {"10.0.0.3:39390", "[2001:db8::7]:39390",
                                  "relay-1.example-net.org:4000", "[::ffff:10.1.2.3]:2000"};

TEST(Invite2, RoundTrips) {
    for (const char* text : kEndpoints) {
        SCOPED_TRACE(text);
        const Endpoint e = endpoint(text);
        const Invite relay = fresh_relay2(e), direct = fresh_direct2(e);
        EXPECT_EQ(relay.kind, Invite::Kind::relay);
        EXPECT_EQ(direct.kind, Invite::Kind::direct);
        EXPECT_EQ(relay.protocol, 2);
        EXPECT_EQ(direct.protocol, 2);
        EXPECT_NE(relay.key, direct.key);

        const std::string relay_text = encode2(relay), direct_text = encode2(direct);
        EXPECT_EQ(relay_text, "QVR-" + std::string(text) + "-" + qv::hex32(relay.room) + "-" +
                                  relay_text.substr(relay_text.size() - 64));
        EXPECT_EQ(direct_text,
                  "QVD-" + std::string(text) + "-" + direct_text.substr(direct_text.size() - 64));
        EXPECT_EQ(parse2(relay_text), relay);
        EXPECT_EQ(parse2(direct_text), direct);
        EXPECT_EQ(parse_join(relay_text, std::nullopt, std::nullopt), relay);
        EXPECT_EQ(parse_join(direct_text, std::nullopt, std::nullopt), direct);
    }
}

TEST(Invite2, ReadsTheFieldsWritten) {
    struct Case {
        std::string text;
        Invite::Kind kind;
        std::string endpoint;
    } cases[] = {
        {"QVR-10.0.0.3:39390-" + kRoom + "-" + kKey, Invite::Kind::relay, "10.0.0.3:39390"},
        {"QVR-Relay.Example.org:4000-" + upper(kRoom) + "-" + upper(kKey), Invite::Kind::relay,
         "relay.example.org:4000"},
        {"QVD-[2001:DB8::7]:40000-" + kKey, Invite::Kind::direct, "[2001:db8::7]:40000"},
        // hyphens and hexadecimal labels in the name do not confuse the fields after it
        {"QVR-ab-cd.ef-" + kRoom.substr(0, 4) + ".org:4000-" + kRoom + "-" + kKey,
         Invite::Kind::relay, "ab-cd.ef-0123.org:4000"},
        {"QVD-dead-beef.example:4000-" + kKey, Invite::Kind::direct, "dead-beef.example:4000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto invite = parse2(c.text);
        ASSERT_TRUE(invite.has_value());
        EXPECT_EQ(invite->kind, c.kind);
        EXPECT_EQ(invite->protocol, 2);
        EXPECT_EQ(qv::net::format_endpoint(invite->endpoint), c.endpoint);
        EXPECT_EQ(invite->key, expected_key());
        EXPECT_EQ(qv::hex32(invite->room), c.kind == Invite::Kind::relay ? kRoom : qv::hex32(0));
        EXPECT_EQ(invite->address, Address{});
        EXPECT_EQ(invite->code, std::nullopt);
    }
}

TEST(Invite2, WhiteSpaceInsideIsIgnored) {
    for (const char* text : kEndpoints) {
        for (const Invite& invite : {fresh_relay2(endpoint(text)), fresh_direct2(endpoint(text))}) {
            const std::string plain = encode2(invite);
            for (size_t at = 0; at <= plain.size(); ++at) {
                for (const char* space : {" ", "\n", "\r\n", " \t\n  "}) {
                    std::string broken = plain;
                    broken.insert(at, space);
                    EXPECT_EQ(parse2(broken), invite) << '"' << broken << '"';
                    // JOIN reads the prefix before it takes white space out.
                    if (at >= 4) {
                        EXPECT_EQ(parse_join(broken, std::nullopt, std::nullopt), invite)
                            << '"' << broken << '"';
                    }
                }
            }
            // Broken at every fourth character, as a narrow window would.
            std::string wrapped;
            for (size_t at = 0; at < plain.size(); at += 4) wrapped += plain.substr(at, 4) + "\n";
            EXPECT_EQ(parse2(wrapped), invite) << wrapped;
        }
    }
}

TEST(Invite2, RefusesMalformedTexts) {
    const std::string relay = "QVR-10.0.0.3:39390-";
    const std::string direct = "QVD-relay.example.org:4000-";
    const std::string cases[] = {
        "",
        "QVR",
        "QVR-",
        "QVD-",
        // key and room length and content
        relay + kRoom + "-" + kKey.substr(0, 63),
        relay + kRoom + "-" + kKey + "0",
        relay + kRoom.substr(0, 31) + "-" + kKey,
        relay + kRoom + "0-" + kKey,
        relay + kRoom + kKey,
        relay + kRoom + "-" + kKey.substr(0, 63) + "g",
        relay + kRoom.substr(0, 31) + "g-" + kKey,
        relay + kRoom + "-" + kKey.substr(0, 62) + "\xC3\xA9",
        direct + kKey.substr(0, 63),
        direct + kKey + "0",
        direct + kKey.substr(0, 63) + "x",
        relay + kRoom + "-",
        direct,
        // a relay text without its room, a direct one with a room
        relay + kKey,
        "QVD-10.0.0.3:39390-" + kRoom + "-" + kKey,
        // the endpoint missing or not one
        "QVR--" + kRoom + "-" + kKey,
        "QVR-" + kRoom + "-" + kKey,
        "QVD--" + kKey,
        "QVD-" + kKey,
        "QVR-10.0.0.3:80-" + kRoom + "-" + kKey,
        "QVR-0.0.0.0:4000-" + kRoom + "-" + kKey,
        "QVR-10.0.0.3-" + kRoom + "-" + kKey,
        "QVD-[::]:4000-" + kKey,
        "QVD-2001:db8::7:4000-" + kKey,
        "QVD-relay_1.example.org:4000-" + kKey,
        "QVD-relay.example.org.:4000-" + kKey,
        "QVD-1.2.3:4000-" + kKey,
        // other prefixes
        "QV3-10.0.0.3:39390-" + kRoom + "-" + kKey,
        "qvr-10.0.0.3:39390-" + kRoom + "-" + kKey,
        "qvd-10.0.0.3:39390-" + kKey,
        "QVR:10.0.0.3:39390-" + kRoom + "-" + kKey,
        "xQVD-10.0.0.3:39390-" + kKey,
        // white space that is not ASCII is not taken out
        "QVD-10.0.0.3:39390-" + kKey.substr(0, 32) + "\xC2\xA0" + kKey.substr(32),
    };
    for (const auto& text : cases) {
        EXPECT_EQ(parse2(text), std::nullopt) << '"' << text << '"';
        EXPECT_EQ(parse_join(text, kRelay2, kRelay1), std::nullopt) << '"' << text << '"';
    }
}

TEST(Invite2, RelaySetting) {
    struct Case {
        const char* setting;
        std::optional<std::string> endpoint;
    } cases[] = {
        {nullptr, "127.0.0.1:39390"},  // unset: the default
        {"relay.example.org:39390", "relay.example.org:39390"},
        {"[2001:DB8::1]:4000", "[2001:db8::1]:4000"},
        {"10.0.0.1:39390", "10.0.0.1:39390"},
        {"", std::nullopt},
        {"relay.example.org", std::nullopt},
        {"10.0.0.1:80", std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = relay_endpoint2_from(c.setting);
        EXPECT_EQ(e ? std::optional(qv::net::format_endpoint(*e)) : std::nullopt, c.endpoint)
            << (c.setting ? c.setting : "(unset)");
    }
}

TEST(ParseJoin, ShortCodes) {
    const Code code{1234, 56789012};
    const std::string text = format_code(code);
    for (const std::string& typed :
         {text, " " + text + "\n", std::string("1234-") + text.substr(5)}) {
        SCOPED_TRACE(typed);
        auto invite = parse_join(typed, kRelay2, std::nullopt);
        ASSERT_TRUE(invite.has_value());
        EXPECT_EQ(invite->kind, Invite::Kind::relay);
        EXPECT_EQ(invite->protocol, 2);
        EXPECT_EQ(invite->code, code);
        EXPECT_EQ(invite->room, code_room(code));
        EXPECT_EQ(invite->endpoint, *kRelay2);
        EXPECT_EQ(invite->key, Key{});  // the key comes of the code's exchange, not of the text
    }
    // A code is met through this computer's own relay setting: nothing without it, and the
    // protocol-1 setting does not stand in for it.
    EXPECT_EQ(parse_join(text, std::nullopt, kRelay1), std::nullopt);
    EXPECT_EQ(parse_join(text, std::nullopt, std::nullopt), std::nullopt);
    // A mistyped code is refused before anything else is tried.
    std::string wrong = text;
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    EXPECT_EQ(parse_join(wrong, kRelay2, kRelay1), std::nullopt);
    EXPECT_EQ(parse_join(text + " 1", kRelay2, kRelay1), std::nullopt);
}

TEST(ParseJoin, ProtocolOneFormsKeepTheirRules) {
    const std::string qv2 = "QV2-" + kRoom + "-" + kKey;
    const std::string qv1 = "QV1-192.168.1.20:40000-" + kKey;

    // QV2 is met at the protocol-1 relay setting, whatever the protocol-2 one says.
    auto relay = parse_join(qv2, kRelay2, kRelay1);
    ASSERT_TRUE(relay.has_value());
    EXPECT_EQ(relay->protocol, 1);
    EXPECT_EQ(relay->kind, Invite::Kind::relay);
    EXPECT_EQ(relay->address, *kRelay1);
    EXPECT_EQ(qv::hex32(relay->room), kRoom);
    EXPECT_EQ(relay->code, std::nullopt);
    EXPECT_EQ(parse_join(qv2, kRelay2, std::nullopt), std::nullopt);

    auto direct = parse_join(" " + qv1 + "\n", std::nullopt, std::nullopt);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->protocol, 1);
    EXPECT_EQ(direct->kind, Invite::Kind::direct);
    EXPECT_EQ((direct->address), (Address{0xC0A80114, 40000}));
    EXPECT_EQ(direct->key, expected_key());

    // White space inside, which the protocol-2 forms ignore, still breaks the old ones.
    for (const std::string& text : {qv1, qv2}) {
        for (size_t at : {size_t{2}, size_t{4}, size_t{20}, text.size() - 1}) {
            std::string broken = text;
            broken.insert(at, "\n");
            EXPECT_EQ(parse_join(broken, kRelay2, kRelay1), std::nullopt) << broken;
        }
    }
}

}  // namespace
}  // namespace qv::channel
