// Frame records on the viewer's standard input and the JPEG checks applied to them.
#include "QVScreen/src/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QVScreen/src/jpeg.h"
#include "common/fd.h"
#include "tests/fixtures/pipe.h"

namespace qv::screen_helper {
namespace {

// A pipe whose write end a thread fills with `bytes` and then closes.
struct Feed {
    explicit Feed(std::string bytes) {
        auto pipe = test::pipe_pair();
        read_end = std::move(pipe.read);
        writer = std::thread([w = std::move(pipe.write), b = std::move(bytes)]() mutable {
            size_t done = 0;
            while (done < b.size()) {
                ssize_t n = ::write(w.get(), b.data() + done, b.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            w.reset();
        });
    }
    ~Feed() { writer.join(); }
    Fd read_end;
    std::thread writer;
};

TEST(FrameReader, ReadsRecordsBackToBackThenEndOfFile) {
    std::string big(300000, 'x');
    Feed feed(
        "1 4\n\xff\xd8\xff\xd9"
        "2 3\nabc"
        "3 " +
        std::to_string(big.size()) + "\n" + big);
    FrameReader reader(feed.read_end.get());
    auto a = reader.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->frame, 1u);
    EXPECT_EQ(std::string(a->jpeg.begin(), a->jpeg.end()), "\xff\xd8\xff\xd9");
    auto b = reader.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->frame, 2u);
    EXPECT_EQ(std::string(b->jpeg.begin(), b->jpeg.end()), "abc");
    auto c = reader.next();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->frame, 3u);
    EXPECT_EQ(std::string(c->jpeg.begin(), c->jpeg.end()), big);
    auto end = reader.next();
    ASSERT_FALSE(end);
    EXPECT_TRUE(qv::is(end.error(), errc::unexpected_eof));
}

TEST(FrameReader, FailuresEndTheStream) {
    struct Case {
        std::string input;
        errc kind;
    } cases[] = {
        {"5 10\nshort", errc::unexpected_eof},                   // body cut short
        {"5 0\n", errc::invalid_data},                           // empty frame
        {"7 1234 x\n", errc::invalid_data},                      // three pieces
        {"7\n", errc::invalid_data},                             // one piece
        {"2  3\nabc", errc::invalid_data},                       // two blanks
        {"1 4", errc::unexpected_eof},                           // header without its end
        {std::string(2000, ' ') + "1 4\n", errc::invalid_data},  // runaway line
        {"", errc::unexpected_eof},
    };
    for (const auto& c : cases) {
        Feed feed(c.input);
        FrameReader reader(feed.read_end.get());
        auto r = reader.next();
        ASSERT_FALSE(r) << c.input.substr(0, 20);
        EXPECT_TRUE(qv::is(r.error(), c.kind))
            << c.input.substr(0, 20) << ": " << r.error().message();
    }
}

std::vector<unsigned char> jpeg_of(int w, int h) {
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4, 0x80);
    Encoder enc;
    auto j = enc.encode(pixels.data(), w, w * 4, h);
    EXPECT_TRUE(j);
    return j ? *j : std::vector<unsigned char>{};
}

TEST(Decoder, AcceptsUpTo2048PixelsPerSide) {
    Decoder dec;
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {
        {2048, 2048, true}, {2049, 10, false}, {10, 2049, false}, {1, 1, true}, {1600, 900, true}};
    for (const auto& c : cases) {
        auto p = dec.decode(jpeg_of(c.w, c.h));
        EXPECT_EQ(p.ok(), c.ok) << c.w << "x" << c.h;
        if (p) {
            EXPECT_EQ(p->width, c.w);
            EXPECT_EQ(p->height, c.h);
            EXPECT_EQ(p->stride, c.w * 4);
            EXPECT_NEAR(p->pixels[0], 0x80, 2) << c.w << "x" << c.h;
        }
    }
}

TEST(Decoder, RefusesBytesThatAreNoJpeg) {
    Decoder dec;
    const std::vector<unsigned char> samples[] = {
        {0xff, 0xd8, 0xff, 0xd9},  // start and end markers, no picture
        {'h', 'e', 'l', 'l', 'o'},
        {},
    };
    for (const auto& s : samples) EXPECT_FALSE(dec.decode(s));
    auto cut = jpeg_of(64, 64);
    cut.resize(20);  // not even the whole header
    EXPECT_FALSE(dec.decode(cut));
}

TEST(Encoder, KeepsColoursAtEveryEdgeOfOddAndEvenSizes) {
    // A flat red: every decoded pixel, the last column and row included, stays close to it.
    const int sizes[][2] = {{1, 1}, {3, 3}, {7, 5}, {17, 9}, {1539, 1000}, {1600, 900}, {1, 100}};
    Encoder enc;
    Decoder dec;
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = 30;       // B
            px[i + 1] = 30;   // G
            px[i + 2] = 230;  // R
        }
        auto j = enc.encode(px.data(), w, w * 4, h);
        ASSERT_TRUE(j);
        auto p = dec.decode(*j);
        ASSERT_TRUE(p);
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const unsigned char* q =
                    p->pixels.data() + static_cast<size_t>(y) * p->stride + x * 4;
                worst = std::max(worst,
                                 std::abs(q[2] - 230) + std::abs(q[1] - 30) + std::abs(q[0] - 30));
            }
        }
        EXPECT_LE(worst, 8) << w << "x" << h;
    }
}

TEST(Encoder, OneEncoderForManyFramesGivesWhatAFreshOneGives) {
    // Small and large JPEGs in turn (noise compresses badly: megabytes), so that the buffer
    // kept between frames must grow and is then reused for shorter ones.
    auto picture = [](int w, int h, bool noisy) {
        std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 0x60);
        unsigned seed = static_cast<unsigned>(w + h);
        if (noisy)
            for (auto& b : px)
                b = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
        return px;
    };
    const struct {
        int w, h;
        bool noisy;
    } frames[] = {{64, 64, false},    {1600, 900, true},  {32, 8, false}, {1600, 1000, true},
                  {1600, 900, false}, {2048, 2048, true}, {7, 5, true}};
    Encoder kept;
    for (const auto& f : frames) {
        const auto px = picture(f.w, f.h, f.noisy);
        auto got = kept.encode(px.data(), f.w, f.w * 4, f.h);
        Encoder fresh;
        auto want = fresh.encode(px.data(), f.w, f.w * 4, f.h);
        ASSERT_TRUE(got && want);
        EXPECT_TRUE(*got == *want) << f.w << "x" << f.h << ": " << got->size() << " bytes";
    }
}

TEST(Encoder, QualityAndSizeOfTheFrame) {
    auto j = jpeg_of(1600, 900);
    ASSERT_GE(j.size(), 4u);
    EXPECT_EQ(j[0], 0xff);
    EXPECT_EQ(j[1], 0xd8);
    EXPECT_EQ(j[j.size() - 2], 0xff);
    EXPECT_EQ(j[j.size() - 1], 0xd9);
    auto size = jpeg_size(j);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 1600);
    EXPECT_EQ(size->height, 900);
}

}  // namespace
}  // namespace qv::screen_helper
