// Invite texts: parsing against the edge cases that matter, encoding, round trips, the setting.
#include "core/src/channel/invite.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/channel/invite_texts.h"

namespace qv::channel {
namespace {

using qv::net::Address;

using test::kKey;
using test::kRoom;
// A QV2 text holds a room and a key but no address, so parse takes the address of a relay invite
// from this second argument. The relay rows below expect exactly this value back.
const std::optional<Address> kRelay = Address{0x0A000001, 39390};  // 10.0.0.1:39390

using test::expected_key;
using test::upper;

// Covers what parse tolerates: ASCII and Unicode white space around the text, and hex digits of
// either case. The ports 1024 and 65535 are the two ends of the accepted range.
TEST(InviteParse, AcceptsWellFormedTexts) {
    struct Case {
        std::string text;
        Invite::Kind kind;
        Address address;
    } cases[] = {
        {"QV1-192.168.1.20:40000-" + kKey, Invite::Kind::direct, {0xC0A80114, 40000}},
        {" QV1-127.0.0.1:1024-" + kKey + "\n", Invite::Kind::direct, {0x7F000001, 1024}},
        {"\t\r\nQV1-127.0.0.1:65535-" + kKey + " \v\f", Invite::Kind::direct, {0x7F000001, 65535}},
        // Unicode white space around the text: no-break space, ideographic space, line separator.
        {"\xC2\xA0QV1-10.1.2.3:5000-" + kKey + "\xE3\x80\x80\xE2\x80\xA8",
         Invite::Kind::direct,
         {0x0A010203, 5000}},
        {"QV1-10.1.2.3:5000-" + upper(kKey), Invite::Kind::direct, {0x0A010203, 5000}},
        {"QV2-" + kRoom + "-" + kKey, Invite::Kind::relay, *kRelay},
        {"QV2-" + upper(kRoom) + "-" + upper(kKey) + "\r\n", Invite::Kind::relay, *kRelay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto invite = Invite::parse(c.text, kRelay);
        // Stops the test here on failure, because the lines below dereference the optional.
        ASSERT_TRUE(invite.has_value());
        EXPECT_EQ(invite->kind, c.kind);
        EXPECT_EQ(invite->address, c.address);
        EXPECT_EQ(invite->key, expected_key());
        if (c.kind == Invite::Kind::relay) {
            // The room is compared as lower-case text, so the row with an upper-case room also
            // shows that both cases give the same number.
            EXPECT_EQ(qv::hex32(invite->room), kRoom);
        } else {
            // A direct invite has no room in its text, and parse must leave the field at zero.
            EXPECT_EQ(invite->room, 0u);
        }
    }
}

TEST(InviteParse, RefusesMalformedTexts) {
    const std::string direct = "QV1-127.0.0.1:40000-";
    const std::string relay = "QV2-" + kRoom + "-";
    // Bare prefixes and texts that are empty, or become empty once the white space is trimmed.
    const char* cases[] = {
        "", "QV1", "QV1-", "QV2-", "   \n",
    };
    std::vector<std::string> texts(std::begin(cases), std::end(cases));
    // The key has 64 digits. The first two rows are one digit short and one too long; the rows
    // with bad content keep the length at 64 (62 + 2, or 31 + 1 + 32), so that only the content
    // check can refuse them. The rooms work the same way around 32 digits.
    for (const std::string& t : {
             // key length and content
             direct + kKey.substr(0, 63),
             direct + kKey + "0",
             direct + kKey.substr(0, 62) + "g0",
             direct + kKey.substr(0, 62) + "+f",        // a sign is not a digit
             direct + kKey.substr(0, 62) + "\xC3\xA9",  // two bytes, not ASCII
             direct + kKey.substr(0, 31) + " " + kKey.substr(32),
             direct,
             // addresses the checks refuse
             "QV1-127.0.0.1:80-" + kKey,
             "QV1-127.0.0.1:1023-" + kKey,
             "QV1-0.0.0.0:40000-" + kKey,
             "QV1-255.255.255.255:40000-" + kKey,
             "QV1-239.1.2.3:40000-" + kKey,
             "QV1-224.0.0.1:40000-" + kKey,
             // addresses that do not read
             "QV1-127.0.0.1-" + kKey,
             "QV1-127.0.0:40000-" + kKey,
             "QV1-127.0.0.256:40000-" + kKey,
             "QV1-127.0.0.01:40000-" + kKey,
             "QV1-127.0.0.1:65536-" + kKey,
             "QV1-localhost:40000-" + kKey,
             "QV1-[::1]:40000-" + kKey,
             "QV1-127.0.0.1:40000" + kKey,
             // rooms
             "QV2-" + kRoom.substr(0, 31) + "-" + kKey,
             "QV2-" + kRoom + "0-" + kKey,
             "QV2-" + kRoom.substr(0, 31) + "x-" + kKey,
             "QV2-" + kRoom.substr(0, 31) + "--" + kKey,
             relay + kKey.substr(1),
             relay,
             // prefixes
             "QV3-" + kRoom + "-" + kKey,
             "qv2-" + kRoom + "-" + kKey,
             "qv1-127.0.0.1:40000-" + kKey,
             "XQV1-127.0.0.1:40000-" + kKey,
             // white space inside the text is not trimmed
             "QV1- 127.0.0.1:40000-" + kKey,
         })
        texts.push_back(t);
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        // kRelay is a valid endpoint, so a QV2 text that is refused here is refused for its own
        // form and not for want of a relay.
        EXPECT_FALSE(Invite::parse(t, kRelay).has_value());
    }
}

// A relay invite cannot be used without an endpoint, while a direct invite brings its own address
// and must parse even when there is none.
TEST(InviteParse, InvalidRelayEndpointRefusesEveryRelayInvite) {
    const std::string relay_text = "QV2-" + kRoom + "-" + kKey;
    const std::string direct_text = "QV1-127.0.0.1:40000-" + kKey;
    EXPECT_FALSE(Invite::parse(relay_text, std::nullopt).has_value());
    EXPECT_TRUE(Invite::parse(direct_text, std::nullopt).has_value());

    // Each setting is judged twice, by relay_endpoint_from itself and by parsing a good relay
    // invite with its result. Both must agree with `valid`.
    struct Case {
        // Null and the empty string differ: null means unset and gives the default, while an empty
        // setting is refused.
        const char* setting;
        bool valid;
    } cases[] = {
        {nullptr, true},  // unset: the default endpoint
        {"10.0.0.1:39390", true},
        {"127.0.0.1:1024", true},
        {"127.0.0.1:1023", false},
        {"0.0.0.0:39390", false},
        {"255.255.255.255:39390", false},
        {"230.0.0.1:39390", false},
        {"relay.example:39390", false},
        {"127.0.0.1", false},
        {"", false},
        {" 127.0.0.1:39390", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        auto endpoint = relay_endpoint_from(c.setting);
        EXPECT_EQ(endpoint.has_value(), c.valid);
        EXPECT_EQ(Invite::parse(relay_text, endpoint).has_value(), c.valid);
    }
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as a separator between macro arguments.
    EXPECT_EQ(relay_endpoint_from(nullptr), (Address{0x7F000001, 39390}));
}

// The environment belongs to the whole process, so the earlier value is saved and put back for the
// tests that run after this one.
TEST(InviteParse, ReadsTheRelaySettingFromTheEnvironment) {
    const std::string relay_text = "QV2-" + kRoom + "-" + kKey;
    const char* before = std::getenv(kRelaySetting);
    // The value is copied because a later setenv may invalidate the pointer that getenv gave.
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

    ::setenv(kRelaySetting, "192.168.7.7:40001", 1);
    // With one argument, parse takes the endpoint from the environment. The setting changes three
    // times in this test and each parse must follow it, so the value may not be cached.
    auto invite = Invite::parse(relay_text);
    ASSERT_TRUE(invite.has_value());
    EXPECT_EQ(invite->address, (Address{0xC0A80707, 40001}));

    ::setenv(kRelaySetting, "192.168.7.7:99", 1);
    // Port 99 is below 1024, so there is no endpoint. The bad setting must not fall back to the
    // default.
    EXPECT_FALSE(relay_endpoint().has_value());
    EXPECT_FALSE(Invite::parse(relay_text).has_value());
    // Also an invite this computer made itself.
    Invite own = Invite::fresh_relay(Address{0xC0A80707, 40001});
    // The invite was made with a good address, but encoding drops it. Parsing has only the bad
    // setting to go by, and so it fails.
    EXPECT_FALSE(Invite::parse(Invite::encode(own)).has_value());

    ::unsetenv(kRelaySetting);
    invite = Invite::parse(relay_text);
    ASSERT_TRUE(invite.has_value());
    EXPECT_EQ(invite->address, (Address{0x7F000001, 39390}));

    // If the variable was not set before, the unsetenv above has already restored that state.
    if (saved) ::setenv(kRelaySetting, saved->c_str(), 1);
}

TEST(InviteEncode, WritesTheLowerCaseForms) {
    Invite relay;
    relay.kind = Invite::Kind::relay;
    // A small number shows the padding: 1 must be written as 31 zeros and a 1.
    relay.room = 1;
    relay.key = expected_key();
    relay.address = *kRelay;
    EXPECT_EQ(Invite::encode(relay), "QV2-" + std::string(31, '0') + "1-" + kKey);

    // The kind is left alone here, so this also fixes direct as the kind of a default Invite.
    Invite direct;
    direct.address = Address{0x0A000005, 1024};
    direct.key = expected_key();
    EXPECT_EQ(Invite::encode(direct), "QV1-10.0.0.5:1024-" + kKey);

    // Upper-case input comes back lower case.
    auto parsed = Invite::parse("QV2-" + upper(kRoom) + "-" + upper(kKey), kRelay);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(Invite::encode(*parsed), "QV2-" + kRoom + "-" + kKey);
}

TEST(InviteEncode, RoundTripsAndKeepsToItsLengths) {
    struct Case {
        Address address;
        size_t length;
    } direct_cases[] = {
        {{0x01000000, 1024}, 81},   // 1.0.0.0:1024, the shortest
        {{0xFFFFFFFE, 65535}, 90},  // 255.255.255.254:65535, the longest
        {{0x7F000001, 39390}, 84},
    };
    for (const auto& c : direct_cases) {
        Invite invite = Invite::fresh_direct(c.address);
        std::string text = Invite::encode(invite);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.size(), c.length);
        EXPECT_EQ(Invite::parse(text, kRelay), invite);
    }
    // Zero and all ones are the ends of the range. Both must fill 32 digits, so the length stays 4
    // + 32 + 1 + 64 = 101 for each room.
    for (qv::u128 room : {qv::u128{0}, qv::u128{1}, ~qv::u128{0}, qv::random()}) {
        Invite invite = Invite::fresh_relay(*kRelay);
        invite.room = room;
        std::string text = Invite::encode(invite);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.size(), 101u);
        EXPECT_EQ(Invite::parse(text, kRelay), invite);
    }
}

TEST(InviteEncode, FreshInvitesDrawNewKeysAndRooms) {
    Invite a = Invite::fresh_relay(*kRelay), b = Invite::fresh_relay(*kRelay);
    EXPECT_NE(a.key, b.key);
    EXPECT_NE(a.room, b.room);
    // The address is the same both times, so the keys must differ by the random draw alone.
    EXPECT_NE(Invite::fresh_direct({0x7F000001, 5000}).key,
              Invite::fresh_direct({0x7F000001, 5000}).key);
}

}  // namespace
}  // namespace qv::channel
