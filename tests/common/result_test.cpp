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

#include "common/utf8.h"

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
