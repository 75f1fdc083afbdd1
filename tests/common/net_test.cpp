#include "common/net.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

TEST(Net, ParseAddress) {
    using qv::net::Address;
    struct Case {
        std::string_view text;
        std::optional<Address> address;
    } cases[] = {
        {"127.0.0.1:39380", Address{0x7F000001, 39380}},
        {"0.0.0.0:0", Address{0, 0}},
        {"255.255.255.255:65535", Address{0xFFFFFFFF, 65535}},
        {"10.0.0.2:1", Address{0x0A000002, 1}},
        {"127.0.0.1", std::nullopt},         // no port
        {"127.0.0.1:", std::nullopt},        // empty port
        {":80", std::nullopt},               // no address
        {"127.0.0.1:65536", std::nullopt},   // port too large
        {"127.0.0.1:123456", std::nullopt},  // too many digits
        {"127.0.0.1:-1", std::nullopt},      // sign
        {"127.0.0.1:+1", std::nullopt},      // sign
        {"127.0.0.1:8 0", std::nullopt},     // inner space
        {"127.0.0.1:80 ", std::nullopt},     // trailing space
        {" 127.0.0.1:80", std::nullopt},     // leading space
        {"127.0.0.1::80", std::nullopt},     // two colons
        {"01.0.0.1:80", std::nullopt},       // leading zero in the address
        {"256.0.0.1:80", std::nullopt},      // part over 255
        {"1.2.3:80", std::nullopt},          // three parts
        {"1.2.3.4.5:80", std::nullopt},      // five parts
        {"1..3.4:80", std::nullopt},         // empty part
        {"localhost:80", std::nullopt},      // a name
        {"[::1]:80", std::nullopt},          // IPv6
        {"0x7f.0.0.1:80", std::nullopt},     // hex
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qv::net::parse_address(c.text), c.address) << c.text;
        if (c.address) {
            EXPECT_EQ(qv::net::format_address(*c.address), c.text);
        }
    }
}

}  // namespace
