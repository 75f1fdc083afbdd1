// The CPU cost of coding a 1920 by 1080 screen: the H.264 VideoEncoder against the helper's JPEG
// Encoder on the same pictures, for two screens of a terminal: one scrolling three lines a frame
// (a command printing a long log, every frame busy) and one where someone types a letter a frame.
// CPU time is the whole process's: libx264 codes its slices on threads of its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "QVScreen/src/jpeg.h"
#include "QVScreen/src/video.h"
#include "tests/qvscreen/terminal_picture.h"

namespace {

using namespace qv::screen_helper;
using qv::test::kGlyphHeight;
using qv::test::kGlyphWidth;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kVideoKbps = 4000;
constexpr int kScrollLines = 3;     // lines a frame
constexpr int kScrollFrames = 120;  // then it starts from the top again

// The pictures of one sequence, one frame at a time.
class Sequence {
  public:
    virtual ~Sequence() = default;
    virtual PictureView next() = 0;
};

// One tall picture of the whole text; frame k is the screen's window on it k * 3 lines down.
class Scroll : public Sequence {
  public:
    Scroll()
        : text_(qv::test::terminal_picture(
              kWidth, kHeight + kScrollFrames * kScrollLines * kGlyphHeight)) {}
    PictureView next() override {
        const int top = (frame_++ % kScrollFrames) * kScrollLines * kGlyphHeight;
        return {text_.pixels.data() + static_cast<size_t>(top) * text_.stride, kWidth, kHeight,
                text_.stride};
    }

  private:
    qv::screen_helper::Picture text_;
    int frame_ = 0;
};

// A still screen of text; each frame one more letter typed, along lines 20 to 59.
class Typing : public Sequence {
  public:
    Typing() : screen_(qv::test::terminal_picture(kWidth, kHeight)) {}
    PictureView next() override {
        const int col = frame_ % 120, line = 20 + (frame_ / 120) % 40;
        const int x = (60 + col) * kGlyphWidth, y = line * kGlyphHeight;
        qv::test::clear_cell(screen_, x, y);
        qv::test::draw_glyph(screen_, x, y, static_cast<uint32_t>(1 + frame_ % 94));
        ++frame_;
        return qv::test::view(screen_);
    }

  private:
    qv::screen_helper::Picture screen_;
    int frame_ = 0;
};

template <typename S>
void BM_Jpeg(benchmark::State& state) {
    S seq;
    Encoder enc;
    double bytes = 0;
    for (auto _ : state) {
        const PictureView v = seq.next();
        auto j = enc.encode(v.data, v.width, v.stride, v.height);
        if (!j) {
            state.SkipWithError("JPEG encoding failed");
            return;
        }
        bytes += static_cast<double>(j->size());
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}

template <typename S>
void BM_Video(benchmark::State& state) {
    S seq;
    auto enc = VideoEncoder::open(kWidth, kHeight, kVideoKbps);
    if (!enc) {
        state.SkipWithError("no video encoder");
        return;
    }
    // Past the key frame and the frames that sharpen it: the steady state of the sequence.
    for (int i = 0; i < 60; ++i) {
        if (!(*enc)->encode(seq.next(), Key::if_needed)) {
            state.SkipWithError("video encoding failed");
            return;
        }
    }
    double bytes = 0;
    for (auto _ : state) {
        auto f = (*enc)->encode(seq.next(), Key::if_needed);
        if (!f) {
            state.SkipWithError("video encoding failed");
            return;
        }
        bytes += static_cast<double>(f->bytes.size());
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}

// Decoding the scrolling sequence, for context: the viewer's side of each frame.
void BM_VideoDecodeScroll(benchmark::State& state) {
    Scroll seq;
    auto enc = VideoEncoder::open(kWidth, kHeight, kVideoKbps);
    auto dec = VideoDecoder::open();
    if (!enc || !dec) {
        state.SkipWithError("no video coder");
        return;
    }
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; i < kScrollFrames; ++i) {
        auto f = (*enc)->encode(seq.next(), Key::if_needed);
        if (!f) {
            state.SkipWithError("video encoding failed");
            return;
        }
        frames.push_back(std::move(f->bytes));
    }
    size_t k = 0;
    for (auto _ : state) {
        // Round again from the key frame, as a viewer joining would.
        if (k == frames.size()) k = 0;
        auto p = (*dec)->decode(frames[k++]);
        if (!p) {
            state.SkipWithError("video decoding failed");
            return;
        }
        benchmark::DoNotOptimize(p->pixels.data());
    }
}

void BM_JpegDecodeScroll(benchmark::State& state) {
    Scroll seq;
    Encoder enc;
    Decoder dec;
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; i < kScrollFrames; ++i) {
        const PictureView v = seq.next();
        auto j = enc.encode(v.data, v.width, v.stride, v.height);
        if (!j) {
            state.SkipWithError("JPEG encoding failed");
            return;
        }
        frames.push_back(std::move(*j));
    }
    size_t k = 0;
    for (auto _ : state) {
        auto p = dec.decode(frames[k++ % frames.size()]);
        if (!p) {
            state.SkipWithError("JPEG decoding failed");
            return;
        }
        benchmark::DoNotOptimize(p->pixels.data());
    }
}

#define QV_CODING_BENCH(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

QV_CODING_BENCH(BM_Jpeg<Scroll>);
QV_CODING_BENCH(BM_Video<Scroll>);
QV_CODING_BENCH(BM_Jpeg<Typing>);
QV_CODING_BENCH(BM_Video<Typing>);
QV_CODING_BENCH(BM_JpegDecodeScroll);
QV_CODING_BENCH(BM_VideoDecodeScroll);

}  // namespace

BENCHMARK_MAIN();
