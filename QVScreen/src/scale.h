// The size a captured monitor is sent at: at most 1600 by 1000 pixels, proportions kept, never
// enlarged; and the resizing of a picture to the size the viewer draws it at. Pure; any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "QVScreen/src/jpeg.h"

namespace qv::screen_helper {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

inline constexpr int kMaxWidth = 1600;
inline constexpr int kMaxHeight = 1000;

// A video session sends the monitor at its own size, up to 2048 pixels a side (so text reads at
// 1:1), at up to 30 pictures a second; a JPEG session at most 1600 by 1000, 6 a second. Set once by
// main before any capture starts.
void use_video_sizes();
// The size a capture of a w by h monitor is sent at, by the rule in use: scaled_size for JPEG, and
// for video at most 2048 a side, proportions kept, never enlarged, both sides even.
Size output_size_for(int w, int h);
// Pictures a second the capture asks for.
int capture_rate();

// scale = min(1600 / w, 1000 / h, 1); each side times scale, cut towards zero. Computed exactly
// in integers, so a side that the scale makes exactly 1600 or 1000 is never 1 pixel short. A
// side cut to 0 (an extremely thin monitor) is kept at 1 pixel. Needs w > 0 and h > 0.
Size scaled_size(int w, int h);

// The picture resized to width by height (box filter when reducing, bilinear when enlarging),
// rows packed (stride = 4 × width). Nothing for an empty size or picture.
std::optional<Picture> resized(const Picture& picture, int width, int height);

// The same resizing of a picture into a buffer of the caller's (`stride` × `height` bytes), in one
// pass. False for an empty size or picture, or when libyuv refuses the sizes.
bool scale_once(const PictureView& from, unsigned char* to, int width, int height, int stride);

// The same resizing of captured pictures into a buffer of the caller's, the lower half of the rows
// on a standing thread of the scaler's own while the caller does the upper half: the same pixels
// as one pass, in about half the time (a 1920 by 1080 monitor to 1600 by 900 takes about 1.2 ms in
// one pass here, the largest share of a frame's capture). On a machine with one core, one pass.
// One caller at a time; `to` is `stride` × `height` bytes.
class Scaler {
  public:
    Scaler();
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // False for an empty size or picture, or when libyuv refuses the sizes.
    bool scale(const PictureView& from, unsigned char* to, int width, int height, int stride);

  private:
    struct Band {
        PictureView from;
        unsigned char* to = nullptr;
        int width = 0, height = 0, stride = 0;
        int top = 0;  // first row of the band; the band goes down to the last row
    };
    static int scale_band(const Band& band, int top, int rows);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    enum class Turn { idle, asked, scaled, failed };
    Band band_;  // the worker's band while asked
    Turn turn_ = Turn::idle;
    bool quit_ = false;
    std::thread worker_;
};

}  // namespace qv::screen_helper
