// The host's frame sequence: each tick of the video thread takes a new picture when the screen
// changed, or sends the last JPEG again when it is idle; "READY <id>" goes out once, right before
// the first frame. Owned by the video thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "QVScreen/src/capture.h"
#include "QVScreen/src/jpeg.h"

namespace qv::screen_helper {

// Where the records go: the helper's standard output in the program, a recorder in tests.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    virtual void line(std::string_view text) = 0;
    virtual void frame(std::span<const unsigned char> jpeg) = 0;
};

enum class TickEnd {
    go_on,   // keep capturing
    silent,  // end without printing more (the JPEG failed or is over 900000 bytes)
    error,   // print "ERROR" and end (the capture failed before any frame went out)
};

class CaptureStream {
  public:
    CaptureStream(uint32_t display_id, Capturer& capturer, RecordSink& sink)
        : display_id_(display_id), capturer_(capturer), sink_(sink) {}

    TickEnd tick();

    const std::vector<unsigned char>& cache() const { return cache_; }

  private:
    uint32_t display_id_;
    Capturer& capturer_;
    RecordSink& sink_;
    Encoder encoder_;
    std::vector<unsigned char> cache_;
    bool sent_ = false;
};

// The program's loop on the video thread: a tick every 1/6 second until the process ends.
[[noreturn]] void run_capture_loop(uint32_t display_id, Capturer& capturer);

}  // namespace qv::screen_helper
