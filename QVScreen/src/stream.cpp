#include "QVScreen/src/stream.h"

#include <chrono>
#include <thread>

#include "QVScreen/src/output.h"
#include "QVScreen/src/records.h"

namespace qv::screen_helper {
namespace {

// The first picture of a monitor is ready to go.
std::string ready_line(uint32_t display_id) {
    return screen_records::encode(screen_records::Way::from_host,
                                  screen_records::make(screen_records::Kind::ready, display_id));
}

}  // namespace

TickEnd CaptureStream::tick(bool changed) {
    grabbed_ = false;
    if (changed || capturer_.changed()) {
        grabbed_ = true;
        auto picture = capturer_.grab();
        if (!picture) return sent_ ? TickEnd::silent : TickEnd::error;
        auto jpeg =
            encoder_.encode(picture->data, picture->width, picture->stride, picture->height);
        if (!jpeg || jpeg->empty() || jpeg->size() > screen_records::kMaxFrame)
            return TickEnd::silent;
        cache_ = std::move(*jpeg);
    }
    // Otherwise the screen is idle and the cached picture goes out again, not encoded anew.
    if (cache_.empty()) return TickEnd::go_on;
    if (!sent_) {
        sink_.line(ready_line(display_id_));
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
    void video(std::span<const unsigned char> frame, bool key) override { emit_video(frame, key); }
};

}  // namespace

Step CaptureStream::step(std::chrono::steady_clock::time_point now) {
    if (!pending_ && started_ && capturer_.changed()) pending_ = true;
    const bool due = !started_ || now >= next_ || (pending_ && now - last_picture_ >= kInterval);
    if (!due) return {TickEnd::go_on, std::min(next_, now + kLook)};
    started_ = true;
    const TickEnd end = tick(pending_);
    pending_ = false;
    if (grabbed_) last_picture_ = now;
    // The next resend follows this frame; a slow write never brings a burst of late ones.
    next_ = now + kInterval;
    return {end, std::min(next_, now + kLook)};
}

namespace {

// Runs the steps of a sequence until it ends, waiting between them with `wait`.
template <typename Stream, typename Wait>
[[noreturn]] void run_steps(Stream& stream, Wait wait) {
    for (;;) {
        auto step = stream.step(std::chrono::steady_clock::now());
        switch (step.end) {
            case TickEnd::go_on:
                break;
            case TickEnd::error:
                emit(screen_records::Kind::capture_error);
                stop();
            case TickEnd::silent:
                stop();
        }
        wait(step.next);
    }
}

}  // namespace

void run_capture_loop(uint32_t display_id, Capturer& capturer) {
    StdoutSink sink;
    CaptureStream stream(display_id, capturer, sink);
    run_steps(stream, [](auto until) { std::this_thread::sleep_until(until); });
}

void VideoControl::apply(const screen_records::Record& command) {
    using screen_records::Kind;
    std::lock_guard lock(mutex_);
    switch (command.kind) {
        case Kind::go:
            credit_ = std::min(credit_ + 1, kCredit);
            break;
        case Kind::key_frame:
            key_ = true;
            break;
        case Kind::rate:
            rate_ = static_cast<int>(command.values[0]);
            break;
        default:
            return;
    }
    news_ = true;
    changed_.notify_all();
}

void VideoControl::wait(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] { return news_; });
    news_ = false;
}

bool VideoControl::may_encode() {
    std::lock_guard lock(mutex_);
    return credit_ > 0;
}

void VideoControl::spent() {
    std::lock_guard lock(mutex_);
    if (credit_ > 0) --credit_;
}

bool VideoControl::take_key() {
    std::lock_guard lock(mutex_);
    return std::exchange(key_, false);
}

std::optional<int> VideoControl::take_rate() {
    std::lock_guard lock(mutex_);
    return std::exchange(rate_, std::nullopt);
}

Step VideoStream::step(std::chrono::steady_clock::time_point now) {
    using namespace std::chrono;
    // Damage is gathered every look, so nothing is missed while a picture waits for its turn.
    if (capturer_.changed()) {
        changed_ = true;
        sharpen_ = kMaxSharpen;
    }
    if (control_.take_key()) key_ = true;
    if (auto rate = control_.take_rate()) {
        rate_ = *rate;
        if (encoder_) encoder_->set_rate(rate_);
    }
    const bool sharpen = !changed_ && sharpen_ > 0 && now >= sharpen_at_;
    const bool due = changed_ || key_ || sharpen;
    // Looks are frequent enough that a change shows within a few milliseconds.
    Step step{TickEnd::go_on, now + kLook};
    if (!due) return step;
    if (sent_ && now - last_ < kMinInterval) {
        step.next = last_ + kMinInterval;
        return step;
    }
    if (!control_.may_encode()) return step;

    auto picture = capturer_.grab();
    if (!picture) return {sent_ ? TickEnd::silent : TickEnd::error, now};
    // A new size (a stream renegotiated by the compositor) starts a new encoder, whose first
    // frame is a key frame.
    const Size size{picture->width, picture->height};
    if (!encoder_ || size != encoded_) {
        auto opened = VideoEncoder::open(size.width, size.height, rate_);
        if (!opened) return {sent_ ? TickEnd::silent : TickEnd::error, now};
        encoder_ = std::move(*opened);
        encoded_ = size;
    }
    auto frame = encoder_->encode(*picture, key_ ? Key::force : Key::if_needed);
    if (!frame || frame->bytes.empty() || frame->bytes.size() > screen_records::kMaxVideoFrame) {
        return {TickEnd::silent, now};
    }
    if (!sent_) {
        sink_.line(ready_line(display_id_));
        sent_ = true;
    }
    sink_.video(frame->bytes, frame->key);
    control_.spent();
    last_ = now;
    key_ = false;
    if (changed_ || frame->key) {
        // A key frame is the blurriest of all: sharpened as soon as the screen lets it.
        if (frame->key) sharpen_ = kMaxSharpen;
        sharpen_at_ = now + (changed_ ? kSettle : kMinInterval);
        changed_ = false;
    } else if (sharpen) {
        // A small frame: the picture is as sharp as this rate makes it.
        sharpen_ = frame->bytes.size() < kSharp ? 0 : sharpen_ - 1;
        sharpen_at_ = now;
    }
    step.next = now + kLook;
    return step;
}

void run_video_loop(uint32_t display_id, Capturer& capturer, VideoControl& control) {
    StdoutSink sink;
    VideoStream stream(display_id, capturer, sink, control);
    run_steps(stream, [&control](auto until) { control.wait(until); });
}

}  // namespace qv::screen_helper
