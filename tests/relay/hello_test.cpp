/*
 * Checks the hello reader and writer, the room hash and the command-line parser by direct calls,
 * with no socket or running relay. Text literals go through `bytes` to become the `std::byte`
 * buffers the hello functions take, and the answers come back as optionals, states or a variant
 * that the tests unpack. Encoding is checked against parsing and against literal bytes, since a
 * round trip alone would pass if both had the same byte order wrong. The tests share no state, so
 * they can run in whatever order.
 */
#include "relay/hello.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/options.h"
#include "relay/siphash.h"

namespace {

using relay::HelloState;

// Copies by length, so zero bytes inside the text are kept, and the result owns its bytes, so a
// temporary such as `"QV11H" + room` may be passed.
std::vector<std::byte> bytes(std::string_view s) {
    std::vector<std::byte> out;
    for (char c : s) out.push_back(static_cast<std::byte>(c));
    return out;
}

// Takes ints because a value like 0xff does not fit a signed char inside braces without a
// narrowing error; the cast keeps the low eight bits.
std::string room_bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

TEST(Hello, ParsesRoleAndBigEndianRoom) {
    // "QV11" · role · 16 room bytes, most significant first
    std::string room = room_bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
                                   0x0c, 0x0d, 0x0e, 0x0f, 0xff});
    // Built by arithmetic, so it does not depend on the machine's byte order. The closing 0xff has
    // its top bit set: a reader that widened it with its sign would fill the upper bits with ones
    // and miss this value.
    qv::u128 expected = (qv::u128{0x0102030405060708} << 64) | 0x090a0b0c0d0e0fff;

    auto host = relay::parse_hello(bytes("QV11H" + room));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->role, relay::Role::host);
    EXPECT_TRUE(host->room == expected);

    auto joiner = relay::parse_hello(bytes("QV11J" + room));
    ASSERT_TRUE(joiner);
    EXPECT_EQ(joiner->role, relay::Role::joiner);
    EXPECT_TRUE(joiner->room == expected);

    // The largest room number is an ordinary value and not a reserved one.
    auto all_ones = relay::parse_hello(bytes("QV11J" + std::string(16, '\xff')));
    ASSERT_TRUE(all_ones);
    EXPECT_TRUE(all_ones->room == ~qv::u128{0});
}

TEST(Hello, EncodeIsTheInverseOfParse) {
    // Both ends of the range and two random rooms, each in both roles: ten round trips.
    for (qv::u128 room : {qv::u128{0}, qv::u128{1}, ~qv::u128{0}, qv::random(), qv::random()}) {
        for (auto role : {relay::Role::host, relay::Role::joiner}) {
            relay::Hello h{role, room};
            auto wire = relay::encode_hello(h);
            auto back = relay::parse_hello(wire);
            ASSERT_TRUE(back);
            EXPECT_TRUE(*back == h);
        }
    }
    // Pins the actual bytes: 5 of magic and role, 14 zeros, then 01 02, which makes 21. The string
    // is built with its size because the zeros would end a C string.
    auto wire = relay::encode_hello({relay::Role::joiner, 0x0102});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data()), wire.size()),
              "QV11J" + std::string(14, '\0') + "\x01\x02");
}

// `check_hello` judges whatever has arrived so far: invalid once a byte cannot belong to a hello,
// incomplete while more bytes could still make one, complete from 21 bytes on. So "QV1" may go on,
// but "QV10" is already lost at its fourth byte.
TEST(Hello, PrefixesAreJudgedAsSoonAsTheyCanBe) {
    std::string good = "QV11H" + std::string(16, 'r');
    struct Case {
        std::string received;
        HelloState state;
    };
    const Case cases[] = {
        {"", HelloState::incomplete},
        {"Q", HelloState::incomplete},
        {"QV11", HelloState::incomplete},
        {"QV11J", HelloState::incomplete},
        {good.substr(0, 20), HelloState::incomplete},
        {good, HelloState::complete},
        {good + "extra", HelloState::complete},  // only the first 21 bytes are looked at
        {"G", HelloState::invalid},              // an HTTP request, refused at its first byte
        {"QV1", HelloState::incomplete},
        {"QV10", HelloState::invalid},   // an older hello
        {"qv11H", HelloState::invalid},  // case matters
        {"QV11h", HelloState::invalid},
        {"QV11X", HelloState::invalid},
        {"QV11 ", HelloState::invalid},
        {std::string(21, '\0'), HelloState::invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relay::check_hello(bytes(c.received)), c.state) << "received: " << c.received;
    }
    // `parse_hello` wants exactly 21 bytes: 20 are refused, and so are 22, which `check_hello`
    // calls complete. A caller holding more must cut the hello out first.
    EXPECT_FALSE(relay::parse_hello(bytes(good.substr(0, 20))));
    EXPECT_FALSE(relay::parse_hello(bytes(good + "x")));
    EXPECT_FALSE(relay::parse_hello(bytes("QV11X" + std::string(16, 'r'))));
}

// The key halves are little-endian words, so key bytes 00 to 07 become 0x0706050403020100.
TEST(SipHash, ReferenceVectors) {
    // Key 00 01 … 0f; messages 00 01 … (n-1), from the SipHash reference implementation.
    relay::HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::vector<std::byte> msg;
    for (int i = 0; i < 15; ++i) msg.push_back(static_cast<std::byte>(i));
    // SipHash takes its message in 8-byte words. The lengths cover no input, a lone tail byte, and
    // one full word followed by the longest tail, 8 + 7 = 15.
    EXPECT_EQ(relay::siphash(key, std::span(msg.data(), 0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(relay::siphash(key, std::span(msg.data(), 1)), 0x74f839c593dc67fdULL);
    EXPECT_EQ(relay::siphash(key, std::span(msg.data(), 15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, RoomTagHidesTheRoomAndDependsOnTheKey) {
    qv::u128 room = (qv::u128{0x1234567890abcdef} << 64) | 0x1122334455667788;
    // Eight hex digits are 32 bits, so different rooms can share a tag. The keys and the room are
    // fixed to make the inequalities below come out the same on each run.
    relay::HashKey a{1, 2}, b{3, 4};
    std::string tag = relay::room_tag(a, room);
    EXPECT_EQ(tag.size(), 8u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(tag, relay::room_tag(a, room));  // one room keeps its tag within a run
    EXPECT_NE(tag, relay::room_tag(b, room));
    EXPECT_NE(tag, relay::room_tag(a, room + 1));
    std::string hex = qv::hex32(room);
    EXPECT_EQ(hex.find(tag), std::string::npos);
}

TEST(Options, DefaultsAndEveryOption) {
    auto parsed = relay::parse_options({});
    ASSERT_TRUE(std::holds_alternative<relay::Config>(parsed));
    const auto& d = std::get<relay::Config>(parsed);
    EXPECT_EQ(relay::format_socket_address(d.listen), "[::]:39390");
    EXPECT_EQ(d.hello_timeout, qv::seconds(5));
    EXPECT_EQ(d.room_timeout, qv::seconds(200));
    EXPECT_EQ(d.idle_timeout, qv::seconds(60));
    // Only lower bounds are pinned for these two, so the defaults can be raised without touching
    // the test.
    EXPECT_GT(d.max_rooms, 10000u);
    EXPECT_GT(d.max_per_address, 1u);

    // Mixes the two spellings, `--name value` and `--name=value`. A bare number is in seconds, so
    // "7" is 7 s, while "1.5s" comes out as 1500 ms.
    auto set = relay::parse_options({"--listen", "127.0.0.1:4000", "--hello-timeout", "250ms",
                                     "--room-timeout=1.5s", "--idle-timeout", "7", "--max-rooms",
                                     "3", "--max-per-address=2", "--max-connections", "9"});
    ASSERT_TRUE(std::holds_alternative<relay::Config>(set)) << std::get<std::string>(set);
    const auto& c = std::get<relay::Config>(set);
    EXPECT_EQ(relay::format_socket_address(c.listen), "127.0.0.1:4000");
    EXPECT_EQ(c.hello_timeout, qv::milliseconds(250));
    EXPECT_EQ(c.room_timeout, qv::milliseconds(1500));
    EXPECT_EQ(c.idle_timeout, qv::seconds(7));
    EXPECT_EQ(c.max_rooms, 3u);
    EXPECT_EQ(c.max_per_address, 2u);
    EXPECT_EQ(c.max_connections, 9u);

    EXPECT_TRUE(std::holds_alternative<relay::Help>(relay::parse_options({"--help"})));
}

TEST(Options, BadValuesAreRefusedWithTheirName) {
    const std::vector<std::vector<std::string_view>> bad = {
        {"--listen", "localhost:39390"},
        {"--listen", "1.2.3.4"},
        {"--listen"},
        {"--hello-timeout", "0"},
        {"--hello-timeout", "-1"},
        {"--idle-timeout", "5m"},
        {"--room-timeout", "1.2345s"},
        {"--room-timeout", "200000"},
        {"--room-timeout", ".5"},
        {"--max-rooms", "0"},
        {"--max-rooms", "ten"},
        {"--max-per-address", ""},
        {"--port", "1"},
    };
    for (const auto& args : bad) {
        auto parsed = relay::parse_options(args);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << args[0];
        // Looks for the option's name alone, which leaves the rest of the message free to change.
        // The first element of each case must therefore be the option at fault.
        EXPECT_NE(std::get<std::string>(parsed).find(args[0]), std::string::npos)
            << std::get<std::string>(parsed);
    }
}

TEST(Options, Durations) {
    struct Case {
        std::string_view text;
        int64_t ms;  // -1: refused
    };
    // The upper limit is one day, inclusive: 86400 passes and 86401 does not. Zero, signs,
    // exponents, a bare unit and a point with no digits after it are refused.
    const Case cases[] = {{"5", 5000},   {"5s", 5000},  {"0.25s", 250}, {"250ms", 250},
                          {"1ms", 1},    {"0.5ms", -1}, {"0s", -1},     {"86400", 86400000},
                          {"86401", -1}, {"1.s", -1},   {"s", -1},      {"ms", -1},
                          {"1e3", -1},   {"+1", -1}};
    for (const auto& c : cases) {
        auto d = relay::parse_duration(c.text);
        if (c.ms < 0) {
            EXPECT_FALSE(d) << c.text;
        } else {
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*d).count(), c.ms)
                << c.text;
        }
    }
}

}  // namespace
