#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(Utf8, ValidationAndTrim) {
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"plain", true},     {"\xc3\xa9", true},      {"\xf0\x9f\x98\x80", true},  {"\xc3", false},
        {"\xc0\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::utf8::valid(c.text), c.valid) << c.text;
    EXPECT_EQ(qv::utf8::trim(" \t VIEW \r\n"), "VIEW");
    EXPECT_EQ(qv::utf8::trim("\xc2\xa0x\xe3\x80\x80"), "x");  // NBSP and ideographic space
    EXPECT_EQ(qv::utf8::trim("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(qv::utf8::trim("   "), "");
}

}  // namespace
