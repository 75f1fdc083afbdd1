/*
 * Pins fixed-width decimal and hex, which pad with zeros, and plain decimal, which does not.
 */
#include "common/u128.h"

#include <gtest/gtest.h>

namespace {

TEST(U128, FormatsKeepLeadingZeros) {
    EXPECT_EQ(qv::decimal_digits(42, 8), "00000042");
    // Twelve digits into eight: the leading ones are dropped.
    EXPECT_EQ(qv::decimal_digits(123456789012ULL, 8), "56789012");
    EXPECT_EQ(qv::hex32(0xabc), "00000000000000000000000000000abc");
    qv::u128 max = ~qv::u128(0);
    EXPECT_EQ(qv::hex32(max), std::string(32, 'f'));
    EXPECT_EQ(qv::to_decimal(max), "340282366920938463463374607431768211455");
    EXPECT_EQ(qv::to_decimal(0), "0");
}

}  // namespace
