// The cost of one shared frame: capture of a 1920 by 1080 monitor with MIT-SHM, box scaling to
// 1600 by 900 (in two bands on two threads) and JPEG encoding, against encoding the same 1600 by
// 900 picture alone.
// Needs DISPLAY to name a 1920 by 1080 X server (run.sh starts one).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "QVScreen/src/capture.h"
#include "QVScreen/src/jpeg.h"
#include "common/monitors.h"

namespace {

using namespace qv::screen_helper;

Display* g_display = nullptr;
uint32_t g_monitor = 0;

// A desktop-like picture on the root window: soft gradients, flat panels and dense "text".
void paint_desktop(Display* d) {
    const int w = 1920, h = 1080;
    const int screen = DefaultScreen(d);
    XImage* img =
        XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                     static_cast<char*>(std::malloc(static_cast<size_t>(w) * h * 4)), w, h, 32, 0);
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned r = 40 + x * 120 / w, g = 60 + y * 100 / h, b = 140;
            const bool panel = x > 200 && x < 1300 && y > 120 && y < 900;
            if (panel) r = g = b = 245;
            // Lines of glyph-like marks inside the panel.
            if (panel && (y % 22) < 14 && x > 240 && x < 1260) {
                seed = seed * 1103515245 + 12345;
                if (((seed >> 16) & 7) < 3) r = g = b = 30;
            }
            if (x > 1400 && x < 1850 && y > 200 && y < 700) {
                r = static_cast<unsigned>(128 + 100 * std::sin(x / 23.0));
                g = static_cast<unsigned>(128 + 100 * std::cos(y / 17.0));
                b = 90;
            }
            XPutPixel(img, x, y, (r << 16) | (g << 8) | b);
        }
    }
    Pixmap pm = XCreatePixmap(d, DefaultRootWindow(d), w, h,
                              static_cast<unsigned>(DefaultDepth(d, screen)));
    GC gc = XCreateGC(d, pm, 0, nullptr);
    XPutImage(d, pm, gc, img, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(d, DefaultRootWindow(d), pm);
    XClearWindow(d, DefaultRootWindow(d));
    XFreeGC(d, gc);
    XFreePixmap(d, pm);
    XDestroyImage(img);
    XSync(d, False);
}

void BM_EncodeAlone(benchmark::State& state) {
    auto cap = open_capturer(g_monitor);
    if (!cap) {
        state.SkipWithError("no capture");
        return;
    }
    auto pic = (*cap)->grab();
    if (!pic) {
        state.SkipWithError("no picture");
        return;
    }
    // The same scaled picture, copied out, given to TurboJPEG as it is: quality 72, 4:2:0.
    std::vector<unsigned char> pixels(pic->data,
                                      pic->data + static_cast<size_t>(pic->stride) * pic->height);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        if (tjCompress2(tj, pixels.data(), pic->width, pic->stride, pic->height, TJPF_BGRX, &out,
                        &size, TJSAMP_420, kJpegQuality, TJFLAG_FASTDCT) != 0) {
            state.SkipWithError("encoding failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    tjFree(out);
    tjDestroy(tj);
    state.counters["jpeg_bytes"] = static_cast<double>(size);
}

void BM_CaptureScaleEncode(benchmark::State& state) {
    auto cap = open_capturer(g_monitor);
    if (!cap) {
        state.SkipWithError("no capture");
        return;
    }
    Encoder enc;
    size_t bytes = 0;
    for (auto _ : state) {
        auto pic = (*cap)->grab();
        if (!pic) {
            state.SkipWithError("capture failed");
            return;
        }
        auto j = enc.encode(pic->data, pic->width, pic->stride, pic->height);
        bytes = j ? j->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

// The helper's own encoder (libyuv colour conversion, TurboJPEG from planes) on the same picture.
void BM_HelperEncode(benchmark::State& state) {
    auto cap = open_capturer(g_monitor);
    if (!cap) {
        state.SkipWithError("no capture");
        return;
    }
    auto pic = (*cap)->grab();
    if (!pic) {
        state.SkipWithError("no picture");
        return;
    }
    std::vector<unsigned char> pixels(pic->data,
                                      pic->data + static_cast<size_t>(pic->stride) * pic->height);
    Encoder enc;
    for (auto _ : state) {
        auto j = enc.encode(pixels.data(), pic->width, pic->stride, pic->height);
        benchmark::DoNotOptimize(j);
    }
}

void BM_CaptureScale(benchmark::State& state) {
    auto cap = open_capturer(g_monitor);
    if (!cap) {
        state.SkipWithError("no capture");
        return;
    }
    for (auto _ : state) {
        auto pic = (*cap)->grab();
        benchmark::DoNotOptimize(pic);
    }
}

BENCHMARK(BM_EncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
// The scaler works on a thread of its own too: CPU time is the whole process's.
BENCHMARK(BM_CaptureScaleEncode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_HelperEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureScale)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    g_display = XOpenDisplay(nullptr);
    if (!g_display) {
        std::fprintf(stderr, "capture_bench: no X display\n");
        return 1;
    }
    auto monitors = qv::x11::list_monitors(g_display);
    if (!monitors || monitors->empty() || (*monitors)[0].width != 1920 ||
        (*monitors)[0].height != 1080) {
        std::fprintf(stderr, "capture_bench: needs one 1920x1080 monitor\n");
        return 1;
    }
    g_monitor = (*monitors)[0].id;
    paint_desktop(g_display);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    XCloseDisplay(g_display);
    return 0;
}
