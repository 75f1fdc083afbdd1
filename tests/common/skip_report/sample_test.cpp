// Three tests for the skip report: one passes, one skips, one fails. Run by the small project in
// this folder with a filter each, never on its own.
#include <gtest/gtest.h>

TEST(Sample, Passes) {
    EXPECT_EQ(2 + 2, 4);
}

TEST(Sample, Skips) {
    GTEST_SKIP() << "not on this machine";
}

TEST(Sample, Fails) {
    EXPECT_EQ(2 + 2, 5);
}
