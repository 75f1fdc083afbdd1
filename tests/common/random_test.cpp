#include "common/random.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Random, DrawsDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) seen.insert(qv::hex32(qv::random()));
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
