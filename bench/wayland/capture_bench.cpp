// The cost of one shared frame on Wayland: the newest PipeWire buffer of the portal's stream
// box-scaled from 1920 by 1080 to 1600 by 900 and JPEG-encoded, against encoding the
// same 1600 by 900 picture alone with TurboJPEG; beside them the capture and scaling alone and
// the helper's own encoder alone. The stream's producer changes the picture in every buffer, 30
// a second. Each is measured as this process's CPU time (every thread: the PipeWire thread's
// scaling counts) per frame, over 30 frames, 15 times in alternation; prints the medians in
// milliseconds as "NAME MS". Run inside tests/wayland/session.sh with the portal's
// stand-in (run.sh starts it), or on GNOME with --remote-desktop: the share is then a remote
// desktop's, as a controlled session asks it, whose one dialog gnome_capture.py answers.
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "QVScreen/src/capture_wayland.h"
#include "QVScreen/src/jpeg.h"
#include "QVScreen/src/portal.h"

namespace {

using namespace qv::screen_helper;

double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

bool fresh(Capturer& c) {
    for (int i = 0; i < 2000; ++i) {
        if (c.changed()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kFrames = 30, kRounds = 15;
    const bool remote_desktop = argc > 1 && std::string_view(argv[1]) == "--remote-desktop";
    PortalResult portal = open_screencast(remote_desktop);
    if (!portal.stream) {
        std::fprintf(stderr, "no screen cast\n");
        return 1;
    }
    auto cap = open_stream_capturer(std::move(portal.stream->pipewire), portal.stream->node);
    if (!cap) {
        std::fprintf(stderr, "no stream\n");
        return 1;
    }
    Capturer& c = **cap;
    if (!fresh(c)) return 1;
    auto first = c.grab();
    if (!first) return 1;
    const std::vector<unsigned char> pixels(
        first->data, first->data + static_cast<size_t>(first->stride) * first->height);
    const int w = first->width, h = first->height, stride = first->stride;

    Encoder enc;
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<double> full, grab_only, helper_encode, alone;
    size_t bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        double start = cpu_ms();
        for (int i = 0; i < kFrames; ++i) {
            if (!fresh(c)) return 1;
            auto pic = c.grab();
            if (!pic) return 1;
            auto j = enc.encode(pic->data, pic->width, pic->stride, pic->height);
            if (!j) return 1;
            bytes = j->size();
        }
        full.push_back((cpu_ms() - start) / kFrames);
        start = cpu_ms();
        for (int i = 0; i < kFrames; ++i) {
            if (!fresh(c) || !c.grab()) return 1;
        }
        grab_only.push_back((cpu_ms() - start) / kFrames);
        start = cpu_ms();
        for (int i = 0; i < kFrames; ++i) {
            if (!enc.encode(pixels.data(), w, stride, h)) return 1;
        }
        helper_encode.push_back((cpu_ms() - start) / kFrames);
        start = cpu_ms();
        for (int i = 0; i < kFrames; ++i) {
            if (tjCompress2(tj, pixels.data(), w, stride, h, TJPF_BGRX, &out, &size, TJSAMP_420,
                            kJpegQuality, TJFLAG_FASTDCT) != 0) {
                return 1;
            }
        }
        alone.push_back((cpu_ms() - start) / kFrames);
    }
    tjFree(out);
    tjDestroy(tj);
    const Size source = c.source_size();
    std::printf(
        "size %dx%d\nframe_bytes %zu\ncapture_scale_encode %.3f\ncapture_scale %.3f\n"
        "helper_encode %.3f\nencode_alone %.3f\n",
        source.width, source.height, bytes, median(full), median(grab_only), median(helper_encode),
        median(alone));
    return 0;
}
