// The host's frame sequence: each tick of the video thread takes a new picture when the screen
// changed, or sends the last JPEG again when it is idle; "READY <id>" goes out once, right before
// the first frame. Owned by the video thread.
// In a video session the sequence is H.264 instead (VideoStream): a picture is taken only when the
// screen changed, at most 30 a second, and only while QVCore has room for it (its "GO" commands,
// which VideoControl counts). Once the screen has settled the same picture is encoded again until
// the encoder has nothing left to refine (a frame of a few hundred bytes): the quick frames of a
// change, and a key frame most of all, come out blurred under the rate cap, and these make the
// still picture sharp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "QVScreen/src/capture.h"
#include "QVScreen/src/jpeg.h"
#include "QVScreen/src/records.h"
#include "QVScreen/src/video.h"

namespace qv::screen_helper {

// Where the records go: the helper's standard output in the program, a recorder in tests.
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    virtual void line(std::string_view text) = 0;
    virtual void frame(std::span<const unsigned char> jpeg) = 0;
    virtual void video(std::span<const unsigned char> frame, bool key) = 0;
};

enum class TickEnd {
    go_on,   // keep capturing
    silent,  // end without printing more (the JPEG failed or is over 900000 bytes)
    error,   // print "ERROR" and end (the capture failed before any frame went out)
};

// What a step of a sequence gives: whether to go on, and the time by which to look again.
struct Step {
    TickEnd end = TickEnd::go_on;
    std::chrono::steady_clock::time_point next;
};

// How often the sequences look for a change of the screen while they wait.
inline constexpr auto kLook = std::chrono::milliseconds(5);

class CaptureStream {
  public:
    static constexpr auto kInterval = std::chrono::microseconds(166667);  // 6 frames a second

    CaptureStream(uint32_t display_id, Capturer& capturer, RecordSink& sink)
        : display_id_(display_id), capturer_(capturer), sink_(sink) {}

    // One frame: a new picture when the screen changed (`changed`, or the capturer says so now),
    // else the last JPEG again.
    TickEnd tick(bool changed = false);
    // One look at `now`: a tick when 1/6 s has passed since the last one, or at once when the
    // screen changed and the last new picture is 1/6 s old.
    Step step(std::chrono::steady_clock::time_point now);

    const std::vector<unsigned char>& cache() const { return cache_; }

  private:
    uint32_t display_id_;
    Capturer& capturer_;
    RecordSink& sink_;
    Encoder encoder_;
    std::vector<unsigned char> cache_;
    bool sent_ = false;
    bool grabbed_ = false;  // the last tick took a new picture
    bool pending_ = false;  // a change seen while waiting
    std::chrono::steady_clock::time_point next_{}, last_picture_{};
    bool started_ = false;
};

// The program's loop on the video thread: a tick every 1/6 second until the process ends.
[[noreturn]] void run_capture_loop(uint32_t display_id, Capturer& capturer);

// QVCore's commands for the video thread: filled by the thread that reads standard input, taken
// by the video thread. Thread-safe.
class VideoControl {
  public:
    // Frames that may be encoded before QVCore has room for more.
    static constexpr int kCredit = 2;

    // A command record of the host's way: "GO", "KEY" or "RATE n"; other kinds change nothing.
    void apply(const screen_records::Record& command);
    // Waits until `until` or a command arrives.
    void wait(std::chrono::steady_clock::time_point until);
    bool may_encode();               // a frame may be encoded now
    void spent();                    // one was
    bool take_key();                 // a key frame was asked for since the last call
    std::optional<int> take_rate();  // a new rate (kbit/s) since the last call

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int credit_ = kCredit;
    bool key_ = false;
    std::optional<int> rate_;
    bool news_ = false;
};

class VideoStream {
  public:
    static constexpr auto kMinInterval = std::chrono::milliseconds(33);  // 30 frames a second
    // Sharpening starts this long after the last change, and ends with the first frame under
    // kSharp bytes or after kMaxSharpen frames.
    static constexpr auto kSettle = std::chrono::milliseconds(100);
    static constexpr size_t kSharp = 1000;
    static constexpr int kMaxSharpen = 90;
    static constexpr int kStartRate = 4000;  // kbit/s until QVCore says otherwise

    VideoStream(uint32_t display_id, Capturer& capturer, RecordSink& sink, VideoControl& control)
        : display_id_(display_id), capturer_(capturer), sink_(sink), control_(control) {}

    // One look at the screen at `now`: takes, encodes and sends a picture when one is due and
    // QVCore has room.
    Step step(std::chrono::steady_clock::time_point now);

  private:
    uint32_t display_id_;
    Capturer& capturer_;
    RecordSink& sink_;
    VideoControl& control_;
    std::unique_ptr<VideoEncoder> encoder_;
    Size encoded_;  // the encoder's picture size
    int rate_ = kStartRate;
    bool changed_ = false;  // a change not yet taken
    bool key_ = false;      // a key frame asked for and not yet sent
    int sharpen_ = 0;       // sharpening pictures still allowed
    std::chrono::steady_clock::time_point last_{}, sharpen_at_{};
    bool sent_ = false;
};

// The video thread's loop of a video session; QVCore's commands arrive through `control`.
[[noreturn]] void run_video_loop(uint32_t display_id, Capturer& capturer, VideoControl& control);

}  // namespace qv::screen_helper
