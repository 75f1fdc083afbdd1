// The H.264 path: pictures through VideoEncoder and VideoDecoder, key frames, a decoder joining
// late or fed damaged bytes, the cost of small changes and the rate cap.
#include "QVScreen/src/video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "tests/qvscreen/known_picture.h"
#include "tests/qvscreen/terminal_picture.h"

namespace qv::screen_helper {
namespace {

using test::psnr;
using test::terminal_picture;
using test::view;

std::unique_ptr<VideoEncoder> encoder(int w, int h, int kbps) {
    auto e = VideoEncoder::open(w, h, kbps);
    EXPECT_TRUE(e) << w << "x" << h << ": " << e.error().message();
    return e ? std::move(*e) : nullptr;
}

std::unique_ptr<VideoDecoder> decoder() {
    auto d = VideoDecoder::open();
    EXPECT_TRUE(d) << d.error().message();
    return d ? std::move(*d) : nullptr;
}

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> nal_types(const std::vector<unsigned char>& b) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            types.push_back(b[i + 3] & 0x1f);
            i += 2;
        }
    }
    return types;
}

// The four flat quadrants of the capture tests, in the helper's layout.
Picture quadrants(int w, int h) {
    Picture p = test::blank_picture(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const test::Rgb c = test::kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            unsigned char* d = p.pixels.data() + static_cast<size_t>(y) * p.stride + 4 * x;
            d[0] = static_cast<unsigned char>(c.b);
            d[1] = static_cast<unsigned char>(c.g);
            d[2] = static_cast<unsigned char>(c.r);
        }
    }
    return p;
}

test::Rgb pixel(const Picture& p, int x, int y) {
    const unsigned char* d = p.pixels.data() + static_cast<size_t>(y) * p.stride + 4 * x;
    return {d[2], d[1], d[0]};
}

// The same picture again and again until kSettledRun frames in a row leave the decoded picture
// as close to it as it was (the encoder has nothing left to sharpen; a few blocks may still
// flicker between two codings of equal error) or max_frames were sent: the last picture decoded,
// and how many frames it took (0 when it never settled or a frame failed).
constexpr int kSettledRun = 3;

struct Settled {
    Picture picture;
    int frames = 0;
    size_t key_bytes = 0, last_bytes = 0;
};

Settled settle(VideoEncoder& e, VideoDecoder& d, const Picture& src, int max_frames) {
    Settled s;
    int run = 0;
    double last_db = 0;
    for (int i = 0; i < max_frames; ++i) {
        auto f = e.encode(view(src), Key::if_needed);
        auto p = f ? d.decode(f->bytes) : Result<Picture>(f.error());
        EXPECT_TRUE(p) << "frame " << i << ": " << p.error().message();
        if (!p) return {};
        const double db = psnr(src, *p, 0, 0, src.width, src.height);
        run = i > 0 && std::abs(db - last_db) < 0.01 ? run + 1 : 0;
        last_db = db;
        s.picture = std::move(*p);
        if (i == 0) s.key_bytes = f->bytes.size();
        s.last_bytes = f->bytes.size();
        if (run == kSettledRun) {
            s.frames = i + 1;
            return s;
        }
    }
    return s;
}

TEST(Video, StillPictureSettlesSharpWithColoursInPlace) {
    // A picture of a macroblock or two settles coarser: libx264's rate control gives so few
    // bits' worth of detail less weight.
    struct Case {
        int w, h;
        double min_db;
    } cases[] = {{1920, 1080, 35}, {640, 480, 35}, {4095, 64, 35}, {16, 16, 30}, {33, 17, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const int cw = (c.w + 1) & ~1, ch = (c.h + 1) & ~1;
        for (bool colours : {false, true}) {
            const Picture src = colours ? quadrants(c.w, c.h) : terminal_picture(c.w, c.h);
            auto e = encoder(c.w, c.h, 4000);
            auto d = decoder();
            ASSERT_TRUE(e && d);
            EXPECT_EQ(e->coded_width(), cw);
            EXPECT_EQ(e->coded_height(), ch);
            // At 4000 kbit/s a key frame of a whole screen of text is held to a quarter second's
            // bytes; the frames after it sharpen the text until there is nothing left to send
            // (1920x1080: about 35 frames).
            const Settled s = settle(*e, *d, src, 60);
            ASSERT_GT(s.frames, 0) << "still " << s.last_bytes << " bytes a frame";
            const Picture& out = s.picture;
            ASSERT_EQ(out.width, cw);
            ASSERT_EQ(out.height, ch);
            ASSERT_EQ(out.stride, 4 * cw);
            ASSERT_EQ(out.pixels.size(), static_cast<size_t>(4 * cw * ch));
            const double db = psnr(src, out, 0, 0, c.w, c.h);
            if (!colours) {
                std::printf("%dx%d text: key frame %zu bytes, settled after %d frames at %.1f dB\n",
                            c.w, c.h, s.key_bytes, s.frames, db);
            }
            EXPECT_GE(db, c.min_db);
            // An odd size's extra column and row repeat the last ones.
            if (cw > c.w) {
                for (int y = 0; y < c.h; ++y) {
                    EXPECT_TRUE(test::near(pixel(out, c.w, y), pixel(src, c.w - 1, y), 24)) << y;
                }
            }
            if (ch > c.h) {
                for (int x = 0; x < c.w; ++x) {
                    EXPECT_TRUE(test::near(pixel(out, x, c.h), pixel(src, x, c.h - 1), 24)) << x;
                }
            }
            if (colours) {
                const int px[2] = {c.w / 4, 3 * c.w / 4}, py[2] = {c.h / 4, 3 * c.h / 4};
                for (int q = 0; q < 4; ++q) {
                    const test::Rgb got = pixel(out, px[q % 2], py[q / 2]);
                    EXPECT_TRUE(test::near(got, test::kQuadrants[q], 8))
                        << "quadrant " << q << ": " << test::to_string(got);
                }
            }
        }
    }
}

TEST(Video, KeyFramesOnlyFirstAndOnRequestWithHeadersInFront) {
    const Picture a = terminal_picture(320, 240, 0), b = terminal_picture(320, 240, 500);
    struct Step {
        const Picture* picture;
        Key key;
        bool want_key;
    } steps[] = {
        {&a, Key::if_needed, true},   // the first frame
        {&a, Key::if_needed, false},  // unchanged
        {&b, Key::if_needed, false},  // a whole new screen is no scene cut
        {&b, Key::force, true},       // asked for
        {&a, Key::if_needed, false}, {&a, Key::force, true}, {&a, Key::force, true},
    };
    auto e = encoder(320, 240, 2000);
    ASSERT_TRUE(e);
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("frame " + std::to_string(n++));
        auto f = e->encode(view(*s.picture), s.key);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->key, s.want_key);
        EXPECT_EQ(has_idr_slice(f->bytes), s.want_key);
        const std::vector<int> types = nal_types(f->bytes);
        ASSERT_FALSE(types.empty());
        // Access unit delimiters and SEI may come first; SPS (7) and PPS (8) before the IDR
        // slice (5) of a key frame, none in a delta frame (slices of type 1).
        auto at = [&](int t) { return std::find(types.begin(), types.end(), t) - types.begin(); };
        const auto end = static_cast<long>(types.size());
        if (s.want_key) {
            EXPECT_LT(at(7), at(8));
            EXPECT_LT(at(8), at(5));
            EXPECT_EQ(at(1), end);
        } else {
            EXPECT_EQ(at(7), end);
            EXPECT_EQ(at(5), end);
            EXPECT_LT(at(1), end);
        }
    }
}

// A stream of key frames and delta frames: someone typing, one glyph a frame on line 2.
struct Stream {
    std::vector<Picture> pictures;
    std::vector<EncodedFrame> frames;
};

constexpr int kStreamW = 320, kStreamH = 240;

int typed_x(size_t i) {
    return static_cast<int>(8 * (10 + i));
}
constexpr int kTypedY = 32;

Stream stream(const std::vector<Key>& keys) {
    Stream s;
    auto e = encoder(kStreamW, kStreamH, 8000);
    if (!e) return s;
    Picture screen = terminal_picture(kStreamW, kStreamH);
    for (size_t i = 0; i < keys.size(); ++i) {
        test::clear_cell(screen, typed_x(i), kTypedY);
        test::draw_glyph(screen, typed_x(i), kTypedY, static_cast<uint32_t>(0x30 + i));
        s.pictures.push_back(screen);
        auto f = e->encode(view(screen), keys[i]);
        EXPECT_TRUE(f);
        if (f) s.frames.push_back(std::move(*f));
    }
    return s;
}

// The decoded picture is frame i's: like it as a whole, and with frame i's glyph, which frame
// i - 1 lacked.
void expect_frame(const Stream& s, size_t i, const Picture& got) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(got.width, kStreamW);
    ASSERT_EQ(got.height, kStreamH);
    EXPECT_GE(psnr(s.pictures[i], got, 0, 0, kStreamW, kStreamH), 28.0);
    const double mine = psnr(s.pictures[i], got, typed_x(i), kTypedY, 8, 16);
    const double before = psnr(s.pictures[i - 1], got, typed_x(i), kTypedY, 8, 16);
    EXPECT_GE(mine, before + 6);
}

TEST(Video, DecoderJoiningLateWaitsForTheNextKeyFrame) {
    const Key n = Key::if_needed, k = Key::force;
    const Stream s = stream({n, n, n, k, n, n});
    ASSERT_EQ(s.frames.size(), 6u);
    auto d = decoder();
    ASSERT_TRUE(d);
    for (size_t i = 1; i < 3; ++i) {
        auto p = d->decode(s.frames[i].bytes);
        ASSERT_FALSE(p) << "frame " << i;
        EXPECT_EQ(p.error(), make_error_code(errc::invalid_data));
    }
    for (size_t i = 3; i < 6; ++i) {
        auto p = d->decode(s.frames[i].bytes);
        ASSERT_TRUE(p) << "frame " << i;
        expect_frame(s, i, *p);
    }
}

TEST(Video, DamagedBytesFailAndTheDecoderRecoversAtAKeyFrame) {
    const Key n = Key::if_needed, k = Key::force;
    const Stream s = stream({k, n, k, n});
    ASSERT_EQ(s.frames.size(), 4u);
    const auto& key = s.frames[0].bytes;
    std::mt19937 rng(7);
    std::vector<unsigned char> noise(4000);
    for (auto& b : noise) b = static_cast<unsigned char>(rng());
    std::vector<unsigned char> fake_idr = {0, 0, 0, 1, 0x65};  // a start code and an IDR header
    fake_idr.insert(fake_idr.end(), noise.begin(), noise.end());
    std::vector<unsigned char> headers_only, cut_short(key.begin(), key.begin() + key.size() / 2);
    {
        // The SPS and PPS with nothing after them.
        const std::vector<int> types = nal_types(key);
        size_t idr = 0, seen = 0;
        for (size_t i = 0; i + 3 < key.size(); ++i) {
            if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 1) {
                if ((key[i + 3] & 0x1f) == 5) {
                    idr = i > 0 && key[i - 1] == 0 ? i - 1 : i;
                    break;
                }
                ++seen;
                i += 2;
            }
        }
        ASSERT_GT(idr, 0u);
        ASSERT_LT(seen, types.size());
        headers_only.assign(key.begin(), key.begin() + static_cast<long>(idr));
    }
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"noise", noise},
        {"start code and IDR header, then noise", fake_idr},
        {"parameter sets alone", headers_only},
        {"key frame cut in half", cut_short},
        {"a lone start code", {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On a fresh decoder, and on one in the middle of a stream.
        for (bool started : {false, true}) {
            auto d = decoder();
            ASSERT_TRUE(d);
            if (started) {
                ASSERT_TRUE(d->decode(key));
            }
            auto p = d->decode(c.bytes);
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error(), make_error_code(errc::invalid_data));
            // What follows refers to a picture that may be lost: refused until a key frame.
            EXPECT_FALSE(d->decode(s.frames[1].bytes));
            ASSERT_TRUE(d->decode(s.frames[2].bytes));
            auto next = d->decode(s.frames[3].bytes);
            ASSERT_TRUE(next);
            expect_frame(s, 3, *next);
        }
    }
}

TEST(Video, OneGlyphOnAStillScreenCostsLittleAndNoChangeAlmostNothing) {
    Picture screen = terminal_picture(1920, 1080);
    auto e = encoder(1920, 1080, 4000);
    auto d = decoder();
    ASSERT_TRUE(e && d);
    const Settled still = settle(*e, *d, screen, 60);
    ASSERT_GT(still.frames, 0);
    // A letter typed after the end of a line in the middle of the screen (line 30 is shorter).
    const int gx = 8 * 150, gy = 16 * 30;
    test::clear_cell(screen, gx, gy);
    test::draw_glyph(screen, gx, gy, 0x41);
    std::vector<size_t> sizes;
    std::vector<Picture> shown;
    for (int i = 0; i < 3; ++i) {
        auto f = e->encode(view(screen), Key::if_needed);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->key);
        sizes.push_back(f->bytes.size());
        auto p = d->decode(f->bytes);
        ASSERT_TRUE(p);
        shown.push_back(std::move(*p));
    }
    std::printf("still %zu, one glyph %zu, then unchanged %zu and %zu bytes\n", still.last_bytes,
                sizes[0], sizes[1], sizes[2]);
    EXPECT_LE(sizes[0], 8000u);
    // The glyph is there at once, then nothing is left to send.
    EXPECT_GE(psnr(screen, shown[0], gx, gy, 8, 16), 30.0);
    EXPECT_LE(sizes[1], 500u);
    EXPECT_LE(sizes[2], 500u);
    EXPECT_GE(psnr(screen, shown[2], 0, 0, 1920, 1080), 35.0);
}

TEST(Video, RateCapBoundsBusyFramesFromTheNextFrameOn) {
    // Every frame a whole new page of text: far more than any of these caps allows.
    const int w = 960, h = 540;
    std::vector<Picture> pages;
    for (uint32_t i = 0; i < 24; ++i) pages.push_back(terminal_picture(w, h, 1000 + 40 * i));
    struct Case {
        int start, then;
    } cases[] = {{8000, 8000}, {8000, 2000}, {8000, 500}, {500, 2000}};
    std::vector<double> average(std::size(cases));
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const auto& c = cases[ci];
        SCOPED_TRACE(std::to_string(c.start) + " then " + std::to_string(c.then));
        auto e = encoder(w, h, c.start);
        ASSERT_TRUE(e);
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(e->encode(view(pages[i]), Key::if_needed));
        e->set_rate(c.then);
        EXPECT_EQ(e->rate(), c.then);
        size_t total = 0;
        const int counted = 12;
        for (int i = 8; i < 24; ++i) {
            auto f = e->encode(view(pages[i]), Key::if_needed);
            ASSERT_TRUE(f);
            if (i >= 24 - counted) total += f->bytes.size();
        }
        // Over n frames the buffer lets through n frames' share of the cap and one buffer.
        const double cap = c.then * 1000.0 / 8;
        const double bound = cap * counted / kVideoFrameRate + cap / 4;
        average[ci] = static_cast<double>(total) / counted;
        std::printf("%d then %d kbit/s: %.0f bytes a frame (bound %.0f)\n", c.start, c.then,
                    average[ci], bound / counted);
        EXPECT_LE(static_cast<double>(total), bound * 1.05);
        // The cap is used, not undershot by far.
        EXPECT_GE(static_cast<double>(total), cap * counted / kVideoFrameRate * 0.5);
    }
    EXPECT_GT(average[0], average[1]);
    EXPECT_GT(average[1], average[2]);
}

TEST(Video, SizesAndRatesOutOfRange) {
    struct Size {
        int w, h;
    } refused[] = {{0, 0}, {15, 16}, {16, 15}, {4097, 16}, {16, 4097}, {-16, 16}};
    for (const auto& s : refused) {
        auto e = VideoEncoder::open(s.w, s.h, 1000);
        ASSERT_FALSE(e) << s.w << "x" << s.h;
        EXPECT_EQ(e.error(), make_error_code(errc::invalid_data));
    }
    auto e = encoder(64, 48, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rate(), kVideoMinKbps);
    e->set_rate(1 << 30);
    EXPECT_EQ(e->rate(), kVideoMaxKbps);
    e->set_rate(-5);
    EXPECT_EQ(e->rate(), kVideoMinKbps);
    // A picture of another size, or a stride shorter than its rows, is refused.
    const Picture other = terminal_picture(64, 50), right = terminal_picture(64, 48);
    EXPECT_FALSE(e->encode(view(other), Key::if_needed));
    PictureView narrow = view(right);
    narrow.stride = 4 * 64 - 4;
    EXPECT_FALSE(e->encode(narrow, Key::if_needed));
    PictureView none = view(right);
    none.data = nullptr;
    EXPECT_FALSE(e->encode(none, Key::if_needed));
    // The refusals leave the encoder as it was: the first frame it codes is still the key frame.
    auto f = e->encode(view(right), Key::if_needed);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->key);
}

TEST(Video, AnnexBScanFindsIdrSlicesOnly) {
    struct Case {
        std::vector<unsigned char> bytes;
        bool idr;
    } cases[] = {
        {{}, false},
        {{0, 0, 1}, false},
        {{0, 0, 1, 0x65}, true},
        {{0, 0, 0, 1, 0x65, 0x88}, true},
        {{0, 0, 1, 0x41, 0x9a, 0, 0, 1, 0x67}, false},
        {{0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x25}, true},  // nal_ref_idc 1
        {{0x65, 0x65, 0, 1, 0x65}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_idr_slice(c.bytes), c.idr) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace qv::screen_helper
