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

}  // namespace
}  // namespace qv::screen_helper
