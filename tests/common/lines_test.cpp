#include "common/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "common/net.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/pipe.h"

namespace {

using namespace std::chrono_literals;

TEST(LineReader, LimitsAndLeftovers) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    qv::Fd rd(fds[0]), wr(fds[1]);
    ASSERT_TRUE(qv::net::write_all(wr.get(), std::string_view("ab\ncdefgh\nxyz")).ok());
    qv::LineReader r(rd.get());
    EXPECT_EQ(*r.read_line(3, qv::now() + 1s), "ab");  // 2 bytes + LF fits in 3
    EXPECT_TRUE(qv::is(r.read_line(6, qv::now() + 1s).error(), qv::errc::invalid_data));
    qv::LineReader r2(rd.get());
    EXPECT_TRUE(qv::is(r2.read_line(100, qv::now() + 50ms).error(), qv::errc::timed_out));
    wr.reset();
    EXPECT_TRUE(qv::is(r2.read_line(100, qv::now() + 1s).error(), qv::errc::unexpected_eof));
}

// One reader over bytes that are all written before the first read, then closed: each read
// gives a line or an error kind, in order.
TEST(LineReader, LinesOfAClosedStream) {
    using Step = std::variant<std::string, qv::errc>;
    struct Case {
        std::string name, input;
        size_t max;
        std::vector<Step> steps;
    };
    const std::string long_line(5000, 'x');
    const Case cases[] = {
        {"two lines", "a\nb\n", 10, {"a", "b", qv::errc::unexpected_eof}},
        {"empty line", "\n", 10, {"", qv::errc::unexpected_eof}},
        {"partial last line dropped", "x\ny", 10, {"x", qv::errc::unexpected_eof}},
        {"no line at all", "abc", 10, {qv::errc::unexpected_eof}},
        {"nothing", "", 10, {qv::errc::unexpected_eof}},
        {"LF counts towards max", "abc\n", 4, {"abc", qv::errc::unexpected_eof}},
        {"one over max", "abcd\n", 4, {qv::errc::invalid_data}},
        {"max bytes and no LF, then the end", "abcd", 4, {qv::errc::invalid_data}},
        {"CR is kept", "a\r\n", 10, {"a\r", qv::errc::unexpected_eof}},
        {"NUL is kept", std::string("a\0b\n", 4), 10, {std::string("a\0b", 3)}},
        {"line longer than one read", long_line + "\nz\n", 8192, {long_line, "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pipe = qv::test::pipe_pair();
        ASSERT_TRUE(qv::net::write_all(pipe.write.get(), c.input).ok());
        pipe.write.reset();
        qv::LineReader reader(pipe.read.get());
        for (const auto& step : c.steps) {
            auto line = reader.read_line(c.max, qv::now() + 1s);
            if (const auto* text = std::get_if<std::string>(&step)) {
                ASSERT_TRUE(line.ok()) << line.error().message();
                EXPECT_EQ(*line, *text);
            } else {
                ASSERT_FALSE(line.ok()) << *line;
                EXPECT_TRUE(qv::is(line.error(), std::get<qv::errc>(step)))
                    << line.error().message();
            }
        }
    }
}

TEST(LineReader, ExactBytesComeFromTheBufferFirst) {
    auto pipe = qv::test::pipe_pair();
    ASSERT_TRUE(qv::net::write_all(pipe.write.get(), std::string_view("J 3\nXYZnext\n")).ok());
    qv::LineReader reader(pipe.read.get());
    EXPECT_EQ(*reader.read_line(16, qv::now() + 1s), "J 3");
    std::byte three[3];
    ASSERT_TRUE(reader.read_exact(three, qv::now() + 1s).ok());
    EXPECT_EQ(qv::test::text(three), "XYZ");
    EXPECT_EQ(*reader.read_line(16, qv::now() + 1s), "next");
    pipe.write.reset();
    EXPECT_TRUE(qv::is(reader.read_exact(three, qv::now() + 1s).error(), qv::errc::unexpected_eof));
}

// Every line of `input` (sent, then the end of input) read with read_line_or_end(max), then
// "<end>" or the error that stopped it.
std::vector<std::string> lines_to_end(std::string_view input, size_t max) {
    auto pipe = qv::test::pipe_pair();
    if (!qv::net::write_all(pipe.write.get(), input).ok()) return {"write"};
    pipe.write.reset();
    qv::LineReader r(pipe.read.get());
    std::vector<std::string> out;
    for (;;) {
        auto line = r.read_line_or_end(max, qv::kNoDeadline);
        if (!line) return out.push_back(line.error().message()), out;
        if (!*line) return out.push_back("<end>"), out;
        out.push_back(std::move(**line));
    }
}

TEST(LineReader, LastLineAndLimitAtTheEndOfInput) {
    const std::string bad = qv::make_error_code(qv::errc::invalid_data).message();
    using L = std::vector<std::string>;
    struct Case {
        std::string_view input;
        size_t max;
        L lines;
    } cases[] = {
        {"", 4, {"<end>"}},
        {"\n", 4, {"", "<end>"}},
        {"ab\ncd", 4, {"ab", "cd", "<end>"}},
        {"abc\n", 4, {"abc", "<end>"}},  // the LF counts: 4 bytes
        {"abcd", 4, {"abcd", "<end>"}},  // a last line of max bytes, no LF
        {"abcd\n", 4, {bad}},
        {"abcde", 4, {bad}},
        {"a\nbcde\nf", 4, {"a", bad}},
        {"x\r\n\r", SIZE_MAX, {"x\r", "\r", "<end>"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_to_end(c.input, c.max), c.lines) << c.input;
}

}  // namespace
