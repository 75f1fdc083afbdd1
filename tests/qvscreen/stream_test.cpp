// The host's frame sequence over a test double of the capture backend.
#include "QVScreen/src/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "QVScreen/src/records.h"

namespace qv::screen_helper {
namespace {

// Pictures from memory; `script` says per tick whether the screen changed.
class ScriptedCapturer final : public Capturer {
  public:
    ScriptedCapturer(int w, int h) : size_{w, h} {
        picture_.width = w;
        picture_.height = h;
        picture_.stride = w * 4;
        picture_.pixels.assign(static_cast<size_t>(w) * h * 4, 0x40);
    }
    Size source_size() const override { return size_; }
    Size output_size() const override { return size_; }
    bool changed() override {
        bool c = next_ < script.size() ? script[next_] : false;
        ++next_;
        return c;
    }
    Result<PictureView> grab() override {
        ++grabs;
        if (fail) return errc::invalid_data;
        // Each new picture looks different.
        std::fill_n(picture_.pixels.begin(), picture_.stride * 16,
                    static_cast<unsigned char>(grabs * 60));
        return PictureView{picture_.pixels.data(), picture_.width, picture_.height,
                           picture_.stride};
    }
    void rewind() { next_ = 0; }
    void noise() {
        std::mt19937 rng(7);
        for (auto& b : picture_.pixels) b = static_cast<unsigned char>(rng());
    }

    std::vector<bool> script;
    int grabs = 0;
    bool fail = false;

  private:
    Size size_;
    Picture picture_;
    size_t next_ = 0;
};

struct Recorder final : RecordSink {
    void line(std::string_view text) override { records.emplace_back(text); }
    void frame(std::span<const unsigned char> jpeg) override {
        records.push_back("J " + std::to_string(jpeg.size()));
        frames.emplace_back(jpeg.begin(), jpeg.end());
    }
    void video(std::span<const unsigned char> frame, bool key) override {
        records.push_back(std::string(key ? "K " : "P ") + std::to_string(frame.size()));
        frames.emplace_back(frame.begin(), frame.end());
    }
    std::vector<std::string> records;
    std::vector<std::vector<unsigned char>> frames;
};

TEST(CaptureStream, ReadyOnceBeforeTheFirstFrameIdleResendsTheCache) {
    ScriptedCapturer cap(320, 200);
    cap.script = {true, false, false, true, false};
    Recorder out;
    CaptureStream stream(241, cap, out);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(stream.tick(), TickEnd::go_on);

    ASSERT_EQ(out.frames.size(), 5u);
    ASSERT_EQ(out.records.size(), 6u);
    EXPECT_EQ(out.records[0], "READY 241");
    for (size_t i = 1; i < out.records.size(); ++i) {
        EXPECT_EQ(out.records[i].rfind("J ", 0), 0u) << out.records[i];
    }
    EXPECT_EQ(cap.grabs, 2);  // idle ticks take no picture and encode nothing
    EXPECT_EQ(out.frames[1], out.frames[0]);
    EXPECT_EQ(out.frames[2], out.frames[0]);
    EXPECT_NE(out.frames[3], out.frames[0]);
    EXPECT_EQ(out.frames[4], out.frames[3]);
    EXPECT_EQ(out.frames[0][0], 0xff);
    EXPECT_EQ(out.frames[0][1], 0xd8);
}

TEST(CaptureStream, IdleBeforeAnyPicturePrintsNothing) {
    ScriptedCapturer cap(64, 64);
    cap.script = {false, false, true};
    Recorder out;
    CaptureStream stream(9, cap, out);
    EXPECT_EQ(stream.tick(), TickEnd::go_on);
    EXPECT_EQ(stream.tick(), TickEnd::go_on);
    EXPECT_TRUE(out.records.empty());
    EXPECT_EQ(stream.tick(), TickEnd::go_on);
    EXPECT_EQ(out.records,
              (std::vector<std::string>{"READY 9", "J " + std::to_string(stream.cache().size())}));
}

TEST(CaptureStream, CaptureFailureIsAnErrorOnlyBeforeTheFirstFrame) {
    {
        ScriptedCapturer cap(64, 64);
        cap.script = {true};
        cap.fail = true;
        Recorder out;
        CaptureStream stream(9, cap, out);
        EXPECT_EQ(stream.tick(), TickEnd::error);
        EXPECT_TRUE(out.records.empty());
    }
    {
        ScriptedCapturer cap(64, 64);
        cap.script = {true, true};
        Recorder out;
        CaptureStream stream(9, cap, out);
        EXPECT_EQ(stream.tick(), TickEnd::go_on);
        cap.fail = true;
        EXPECT_EQ(stream.tick(), TickEnd::silent);
        EXPECT_EQ(out.records.size(), 2u);
    }
}

TEST(CaptureStream, AJpegOver900000BytesEndsSilently) {
    // Noise does not compress: 1600 by 1000 of it is well over the limit at quality 72.
    ScriptedCapturer cap(1600, 1000);
    cap.noise();
    cap.script = {true};
    Recorder out;
    CaptureStream stream(9, cap, out);
    EXPECT_EQ(stream.tick(), TickEnd::silent);
    EXPECT_TRUE(out.records.empty());
}

// The JPEG sequence's pace: an idle resend every 1/6 s, but a change goes out as soon as it
// happens, once the last changed picture is 1/6 s old — not at the next tick of a fixed timer,
// which made every keystroke that follows the previous echo wait a whole interval.
TEST(CaptureStream, AChangeGoesOutAtOnceNotAtTheNextTick) {
    using namespace std::chrono;
    ScriptedCapturer cap(64, 64);
    Recorder out;
    CaptureStream stream(9, cap, out);
    const auto t0 = steady_clock::now();
    // Steps the stream from `from` to `to` at the times it asks for, the screen changing at the
    // `changes` only; gives the times at which frames went out, and of those, the new pictures.
    struct Sent {
        std::vector<int> all, grabbed;
    };
    auto run = [&](int from, int to, std::vector<int> changes) {
        Sent sent;
        auto t = t0 + milliseconds(from);
        size_t next_change = 0;
        while (t < t0 + milliseconds(to)) {
            const bool now_changed =
                next_change < changes.size() && t >= t0 + milliseconds(changes[next_change]);
            if (now_changed) ++next_change;
            cap.script.assign(1, now_changed);
            cap.rewind();
            const size_t frames = out.frames.size();
            const int grabs = cap.grabs;
            auto step = stream.step(t);
            EXPECT_EQ(step.end, TickEnd::go_on);
            const int at = static_cast<int>(duration_cast<milliseconds>(t - t0).count());
            if (out.frames.size() > frames) sent.all.push_back(at);
            if (cap.grabs > grabs) sent.grabbed.push_back(at);
            t = std::max(step.next, t + milliseconds(1));
        }
        return sent;
    };
    EXPECT_EQ(run(0, 10, {0}).grabbed, std::vector<int>{0});
    // Idle: the last picture again every 1/6 s.
    auto idle = run(10, 340, {});
    ASSERT_EQ(idle.all.size(), 2u);
    EXPECT_NEAR(idle.all[0], 167, 6);
    EXPECT_NEAR(idle.all[1], 333, 6);
    EXPECT_TRUE(idle.grabbed.empty());
    // A change 10 ms after an idle resend goes out within a few milliseconds; one 20 ms after
    // that waits until the changed picture before it is 1/6 s old.
    auto busy = run(340, 800, {343 + 10, 343 + 30});
    ASSERT_EQ(busy.grabbed.size(), 2u);
    EXPECT_LE(busy.grabbed[0], 343 + 10 + 6);
    EXPECT_GE(busy.grabbed[1] - busy.grabbed[0], 166);
    EXPECT_LE(busy.grabbed[1] - busy.grabbed[0], 172);
}

// The video sequence, driven step by step on a clock of the test's: a picture only on a change, at
// most every 33 ms, only with QVCore's room, two sharpening pictures after the screen settles, key
// frames at the start and on request.
class VideoStreamTest : public ::testing::Test {
  protected:
    using Clock = std::chrono::steady_clock;
    // Steps until `until`, each at the time the stream asked for, the script giving each step's
    // change; gives the records made meanwhile.
    std::vector<std::string> run_until(std::chrono::milliseconds until) {
        const size_t before = out.records.size();
        while (t < start + until) {
            auto step = stream.step(t);
            EXPECT_EQ(step.end, TickEnd::go_on);
            t = std::max(step.next, t + std::chrono::milliseconds(1));
        }
        return {out.records.begin() + static_cast<long>(before), out.records.end()};
    }
    static std::vector<std::string> kinds(const std::vector<std::string>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.substr(0, r.find(' ')));
        return out;
    }

    ScriptedCapturer cap{320, 200};
    Recorder out;
    VideoControl control;
    VideoStream stream{241, cap, out, control};
    Clock::time_point start = Clock::now(), t = start;
};

TEST_F(VideoStreamTest, PicturesOnlyOnChangesWithinTheCreditAndTheRate) {
    cap.script = {true};  // the first look sees a change
    EXPECT_EQ(kinds(run_until(std::chrono::milliseconds(100))),
              (std::vector<std::string>{"READY", "K"}));
    EXPECT_EQ(out.records[0], "READY 241");
    EXPECT_EQ(cap.grabs, 1);

    // Changes on every look: one picture per 33 ms while credit lasts (two, one already spent),
    // then none until QVCore gives room.
    cap.script.assign(cap.script.size() + 1000, true);
    auto busy = kinds(run_until(std::chrono::milliseconds(300)));
    EXPECT_EQ(busy, std::vector<std::string>{"P"});
    control.apply(screen_records::make(screen_records::Kind::go));
    control.apply(screen_records::make(screen_records::Kind::go));
    control.apply(
        screen_records::make(screen_records::Kind::go));  // more than the credit: kept at two
    auto resumed = run_until(std::chrono::milliseconds(400));
    EXPECT_EQ(kinds(resumed), (std::vector<std::string>{"P", "P"}));
    for (int i = 0; i < 10; ++i) control.apply(screen_records::make(screen_records::Kind::go));
    const int grabs = cap.grabs;
    run_until(std::chrono::milliseconds(1400));
    // 1 s of changes at most every 33 ms, however much room there is.
    EXPECT_LE(cap.grabs - grabs, 31);
    EXPECT_GE(cap.grabs - grabs, 2);
}

TEST_F(VideoStreamTest, SettledScreenIsSharpenedUntilNothingIsLeftThenSendsNothing) {
    // A picture that never settles under the cap (noise) is sharpened a bounded number of times;
    // each sharpening frame refines the same picture, so it is no new grab of a change.
    cap.noise();
    cap.script = {true};
    auto gives = [&](std::chrono::milliseconds until) {
        for (int i = 0; i < 200; ++i) control.apply(screen_records::make(screen_records::Kind::go));
        return run_until(until);
    };
    auto settled = gives(std::chrono::milliseconds(5000));
    ASSERT_GE(settled.size(), 3u) << "READY, the key frame and at least one sharpening frame";
    EXPECT_LE(settled.size(), 2u + VideoStream::kMaxSharpen + 1);
    EXPECT_TRUE(gives(std::chrono::milliseconds(9000)).empty()) << "then a still screen is silent";

    // A key frame when QVCore asks, without any change; then sharpening again.
    control.apply(screen_records::make(screen_records::Kind::key_frame));
    auto key = kinds(gives(std::chrono::milliseconds(9100)));
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(key[0], "K");
    EXPECT_EQ(std::count(key.begin(), key.end(), "K"), 1);
    gives(std::chrono::milliseconds(14000));
    // A rate command is taken without a picture.
    control.apply(screen_records::make(screen_records::Kind::rate, 900));
    EXPECT_TRUE(gives(std::chrono::milliseconds(14200)).empty());
}

}  // namespace
}  // namespace qv::screen_helper
