#include "common/number.h"

#include <gtest/gtest.h>

namespace {

TEST(Number, UnsignedDecimalForms) {
    EXPECT_EQ(qv::parse_u64("+12"), 12u);
    EXPECT_EQ(qv::parse_u64("007"), 7u);
    EXPECT_EQ(qv::parse_u64("18446744073709551615"), UINT64_MAX);
    for (auto bad : {"", "+", "++1", "-1", "1 ", " 1", "18446744073709551616", "0x1"})
        EXPECT_FALSE(qv::parse_u64(bad)) << bad;
}

}  // namespace
