#include "QVScreen/src/stream.h"

#include <chrono>
#include <thread>

#include "QVScreen/src/output.h"
#include "QVScreen/src/records.h"

namespace qv::screen_helper {

TickEnd CaptureStream::tick() {
    if (capturer_.changed()) {
        auto picture = capturer_.grab();
        if (!picture) return sent_ ? TickEnd::silent : TickEnd::error;
        auto jpeg =
            encoder_.encode(picture->data, picture->width, picture->stride, picture->height);
        if (!jpeg || jpeg->empty() || jpeg->size() > kMaxFrameBytes) return TickEnd::silent;
        cache_ = std::move(*jpeg);
    }
    // Otherwise the screen is idle and the cached picture goes out again, not encoded anew.
    if (cache_.empty()) return TickEnd::go_on;
    if (!sent_) {
        sink_.line(ready_record(display_id_));
        sent_ = true;
    }
    sink_.frame(cache_);
    return TickEnd::go_on;
}

namespace {

class StdoutSink final : public RecordSink {
  public:
    void line(std::string_view text) override { emit(text); }
    void frame(std::span<const unsigned char> jpeg) override { emit_frame(jpeg); }
};

}  // namespace

void run_capture_loop(uint32_t display_id, Capturer& capturer) {
    using namespace std::chrono;
    constexpr auto kInterval = duration_cast<steady_clock::duration>(duration<double>(1.0 / 6));
    StdoutSink sink;
    CaptureStream stream(display_id, capturer, sink);
    auto next = steady_clock::now();
    for (;;) {
        std::this_thread::sleep_until(next);
        next += kInterval;
        // After a slow write the next picture is taken at once, not in a burst of late ones.
        if (next < steady_clock::now()) next = steady_clock::now();
        switch (stream.tick()) {
            case TickEnd::go_on:
                break;
            case TickEnd::error:
                emit("ERROR");
                stop();
            case TickEnd::silent:
                stop();
        }
    }
}

}  // namespace qv::screen_helper
