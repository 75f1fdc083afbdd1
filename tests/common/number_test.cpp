#include "common/number.h"

#include <gtest/gtest.h>

#include "common/u128.h"

namespace {

TEST(Number, UnsignedDecimalForms) {
    EXPECT_EQ(qv::parse_u64("+12"), 12u);
    EXPECT_EQ(qv::parse_u64("007"), 7u);
    EXPECT_EQ(qv::parse_u64("18446744073709551615"), UINT64_MAX);
    for (auto bad : {"", "+", "++1", "-1", "1 ", " 1", "18446744073709551616", "0x1"})
        EXPECT_FALSE(qv::parse_u64(bad)) << bad;
}

TEST(ParseUnsigned, WidthsAndDigitLimits) {
    EXPECT_EQ(qv::parse_unsigned<uint8_t>("255"), uint8_t{255});
    EXPECT_FALSE(qv::parse_unsigned<uint8_t>("256"));
    EXPECT_EQ(qv::parse_unsigned<qv::u128>("18446744073709551616"), qv::u128{1} << 64);
    EXPECT_EQ(qv::parse_unsigned<uint64_t>("0001", 4), 1u);
    EXPECT_FALSE(qv::parse_unsigned<uint64_t>("00001", 4));
    EXPECT_EQ(qv::parse_unsigned<uint64_t>("+0001", 4), 1u);  // the sign is no digit
}

}  // namespace
