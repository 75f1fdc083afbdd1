#include "common/random.h"

#include <gtest/gtest.h>

#include <set>

#include "common/number.h"

namespace {

TEST(Random, FormatsKeepLeadingZeros) {
    EXPECT_EQ(qv::decimal_digits(42, 8), "00000042");
    EXPECT_EQ(qv::decimal_digits(123456789012ULL, 8), "56789012");
    EXPECT_EQ(qv::hex32(0xabc), "00000000000000000000000000000abc");
    qv::u128 max = ~qv::u128(0);
    EXPECT_EQ(qv::hex32(max), std::string(32, 'f'));
    EXPECT_EQ(qv::to_decimal(max), "340282366920938463463374607431768211455");
    EXPECT_EQ(qv::to_decimal(0), "0");
}

TEST(Random, DrawsDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) seen.insert(qv::hex32(qv::random()));
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace

namespace {

TEST(Number, UnsignedDecimalForms) {
    EXPECT_EQ(qv::parse_u64("+12"), 12u);
    EXPECT_EQ(qv::parse_u64("007"), 7u);
    EXPECT_EQ(qv::parse_u64("18446744073709551615"), UINT64_MAX);
    for (auto bad : {"", "+", "++1", "-1", "1 ", " 1", "18446744073709551616", "0x1"})
        EXPECT_FALSE(qv::parse_u64(bad)) << bad;
}

}  // namespace
