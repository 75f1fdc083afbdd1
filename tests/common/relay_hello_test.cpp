#include "common/relay_hello.h"

#include <gtest/gtest.h>

#include <span>

namespace {

TEST(RelayHello, EncodesWhatItParses) {
    using namespace qv::relay_hello;
    for (Hello h : {Hello{Role::host, 0}, Hello{Role::joiner, ~qv::u128{0}},
                    Hello{Role::host, qv::u128{0x0102} << 112}}) {
        auto wire = encode(h);
        EXPECT_EQ(check(std::span(wire).first(5)), State::incomplete);
        EXPECT_EQ(parse(wire), h);
        wire[4] = std::byte{'X'};
        EXPECT_EQ(check(std::span(wire).first(5)), State::invalid);
        EXPECT_FALSE(parse(wire));
    }
}

}  // namespace
