// Desktop frame transfer: a host Screen and a viewer Screen joined by a loopback channel pair, the
// host on its own thread capturing a new frame whenever the last one was acknowledged, the viewer
// acknowledging each frame as soon as it arrived. Both sides drive flush and receive directly, as
// the session loop does, without its 15 ms pace. Baseline: the same channel pair carrying
// 32000-byte messages one way without pause, the same bytes the frames travel in.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/src/channel/channel.h"
#include "core/src/screen/screen.h"
#include "tests/fixtures/channel_pair.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr qv::u128 kId = 123456789;

std::vector<std::byte> frame_of(size_t n) {
    std::vector<std::byte> b(n, std::byte{0x5a});
    b[0] = std::byte{0xFF};
    b[1] = std::byte{0xD8};
    b[n - 2] = std::byte{0xFF};
    b[n - 1] = std::byte{0xD9};
    return b;
}

std::string_view body_of(const std::string& message) {
    // "D id BODY"
    auto space = message.find(' ', 2);
    if (message.compare(0, 2, "D ") != 0 || space == std::string::npos) std::abort();
    return std::string_view(message).substr(space + 1);
}

void BM_ScreenFrames(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    auto [host_end, viewer_end] = test::channel_pair();
    auto host = screen::Screen::create(kId, screen::Side::host, screen::Access::view);
    auto viewer = screen::Screen::create(kId, screen::Side::viewer, screen::Access::view);
    host->accept();
    viewer->accept();
    const auto frame = frame_of(size);
    std::atomic<bool> stop{false};

    std::thread host_thread([&, ch = std::move(host_end)]() mutable {
        // One frame per turn: flush sends the waiting frame, the next capture arrives while it
        // travels (as the helper captures on its own), then the acknowledgement lets it go.
        if (!host->capture(frame).ok()) std::abort();
        while (!stop.load(std::memory_order_relaxed)) {
            if (!host->flush(ch).ok()) break;
            if (!host->capture(frame).ok()) std::abort();
            bool acked = false;
            while (!acked && !stop.load(std::memory_order_relaxed)) {
                auto ready = ch.readable(100ms);
                if (!ready.ok()) return;
                if (!*ready) continue;
                auto m = ch.recv();
                if (!m.ok()) return;
                if (!host->receive(body_of(*m), ch).ok()) std::abort();
                acked = true;
            }
        }
        // Dropping the channel ends the viewer's drain below.
    });

    for (auto _ : state) {
        for (;;) {
            auto m = viewer_end.recv();
            if (!m.ok()) std::abort();
            auto body = body_of(*m);
            if (body == "OK") continue;  // the viewer was accepted directly
            if (!viewer->receive(body, viewer_end).ok()) std::abort();
            auto f = viewer->next();
            if (!f) std::abort();
            benchmark::DoNotOptimize(f->jpeg.data());
            viewer->displayed(f->number);
            if (!viewer->flush(viewer_end).ok()) std::abort();
            break;
        }
    }
    stop = true;
    while (viewer_end.recv_bytes().ok()) {
    }
    host_thread.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScreenFrames)->Arg(200000)->Arg(900000)->UseRealTime()->MinTime(1.0);

void BM_RawChannel(benchmark::State& state) {
    auto [sender, receiver] = test::channel_pair();
    std::atomic<bool> stop{false};
    std::thread writer([&, ch = std::move(sender)]() mutable {
        std::vector<std::byte> piece(screen::kPiece, std::byte{0x11});
        while (!stop.load(std::memory_order_relaxed)) {
            if (!ch.send_bytes(piece).ok()) break;
        }
    });
    for (auto _ : state) {
        auto m = receiver.recv_bytes();
        if (!m.ok()) std::abort();
        benchmark::DoNotOptimize(m->data());
    }
    stop = true;
    while (receiver.recv_bytes().ok()) {
    }
    writer.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(screen::kPiece));
}
BENCHMARK(BM_RawChannel)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
