#include "common/result.h"

#include <gtest/gtest.h>

namespace {

qv::Result<int> half(int v) {
    if (v % 2) return qv::errc::invalid_data;
    return v / 2;
}

qv::Result<void> quarter(int v, int& out) {
    auto h = half(v);
    QV_TRY(h);
    auto q = half(*h);
    QV_TRY(q);
    out = *q;
    return {};
}

TEST(Result, CarriesValueOrKind) {
    int out = 0;
    EXPECT_TRUE(quarter(8, out).ok());
    EXPECT_EQ(out, 2);
    auto st = quarter(6, out);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(qv::is(st.error(), qv::errc::invalid_data));
    EXPECT_FALSE(qv::is(st.error(), qv::errc::timed_out));
}

TEST(Result, SystemTimeoutsCountAsTimedOut) {
    EXPECT_TRUE(qv::is(std::error_code(EAGAIN, std::system_category()), qv::errc::timed_out));
    EXPECT_FALSE(
        qv::is(std::error_code(ECONNRESET, std::system_category()), qv::errc::unexpected_eof));
    EXPECT_EQ(qv::make_error_code(qv::errc::unexpected_eof).message(), "unexpected end of file");
}

}  // namespace
