/*
 * Computes the size a monitor is sent at and resizes pictures with libyuv. One process-wide flag
 * picks the size rule and the capture rate together. Scaler splits a picture in two: the caller
 * publishes a band under the mutex, scales the upper rows itself, then waits for the worker's
 * result on the lower ones. The turn value carries that exchange from idle to asked, to scaled or
 * failed, and back to idle.
 */
#include "QVScreen/src/scale.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace qv::screen_helper {
namespace {

std::atomic<bool> video_sizes{false};

}  // namespace

void use_video_sizes() {
    video_sizes.store(true);
}

int capture_rate() {
    return video_sizes.load() ? 30 : 6;
}

Size output_size_for(int w, int h) {
    if (!video_sizes.load()) return scaled_size(w, h);
    constexpr int64_t kSide = 2048;
    const int64_t W = w, H = h;
    Size s{w, h};
    // The longer side becomes 2048 and the other is cut down: 3440 by 1440 gives 2048 by 857,
    // which the rounding to even sides makes 856.
    if (W > kSide || H > kSide) {
        s = W >= H ? Size{static_cast<int>(kSide), static_cast<int>(H * kSide / W)}
                   : Size{static_cast<int>(W * kSide / H), static_cast<int>(kSide)};
    }
    // 4:2:0 video has whole chroma samples only for even sides.
    s.width = std::max(2, s.width & ~1);
    s.height = std::max(2, s.height & ~1);
    return s;
}

Size scaled_size(int w, int h) {
    const int64_t W = w, H = h;
    Size s{w, h};
    // Compare 1600 / w with 1000 / h and with 1 without division.
    const bool width_bound = kMaxWidth * H <= kMaxHeight * W;  // 1600/w <= 1000/h
    // 1920 by 1080 is width bound and becomes 1600 by 900; 1280 by 1024 is height bound and
    // becomes 1250 by 1000. A monitor within both limits passes through unchanged.
    if (width_bound && W > kMaxWidth) {
        s = {kMaxWidth, static_cast<int>(H * kMaxWidth / W)};
    } else if (!width_bound && H > kMaxHeight) {
        s = {static_cast<int>(W * kMaxHeight / H), kMaxHeight};
    }
    s.width = std::max(s.width, 1);
    s.height = std::max(s.height, 1);
    return s;
}

std::optional<Picture> resized(const Picture& picture, int width, int height) {
    if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0) return std::nullopt;
    Picture out;
    out.width = width;
    out.height = height;
    out.stride = width * 4;
    out.pixels.resize(static_cast<size_t>(out.stride) * static_cast<size_t>(height));
    const PictureView from{picture.pixels.data(), picture.width, picture.height, picture.stride};
    if (!scale_once(from, out.pixels.data(), width, height, out.stride)) return std::nullopt;
    return out;
}

namespace {

bool sizes_ok(const PictureView& from, const unsigned char* to, int width, int height) {
    return width > 0 && height > 0 && from.width > 0 && from.height > 0 && from.data && to;
}

}  // namespace

bool scale_once(const PictureView& from, unsigned char* to, int width, int height, int stride) {
    if (!sizes_ok(from, to, width, height)) return false;
    return libyuv::ARGBScale(from.data, from.stride, from.width, from.height, to, stride, width,
                             height, libyuv::kFilterBox) == 0;
}

Scaler::Scaler() {
    if (std::thread::hardware_concurrency() > 1) worker_ = std::thread([this] { work(); });
}

Scaler::~Scaler() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the worker cannot check its condition, miss the change and then
        // sleep through the wake-up.
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

// Both bands are clips of one scaling of the whole picture, so the rows meet without a seam; `to`
// stays the start of the full buffer, not of the band.
int Scaler::scale_band(const Band& b, int top, int rows) {
    return libyuv::ARGBScaleClip(b.from.data, b.from.stride, b.from.width, b.from.height, b.to,
                                 b.stride, b.width, b.height, 0, top, b.width, rows,
                                 libyuv::kFilterBox);
}

void Scaler::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || turn_ == Turn::asked; });
        if (quit_) return;
        // Copied while locked, then scaled unlocked, so that the caller can take the mutex while
        // both halves are in work.
        const Band band = band_;
        lock.unlock();
        const bool ok = scale_band(band, band.top, band.height - band.top) == 0;
        lock.lock();
        turn_ = ok ? Turn::scaled : Turn::failed;
        wake_.notify_all();
    }
}

bool Scaler::scale(const PictureView& from, unsigned char* to, int width, int height, int stride) {
    if (!sizes_ok(from, to, width, height)) return false;
    // A single row would leave the upper band empty. With 5 rows, top is 2: the caller does rows 0
    // and 1, the worker rows 2 to 4.
    if (!worker_.joinable() || height < 2) return scale_once(from, to, width, height, stride);
    const Band band{from, to, width, height, stride, height / 2};
    {
        std::lock_guard lock(mutex_);
        band_ = band;
        turn_ = Turn::asked;
    }
    wake_.notify_all();
    const bool upper = scale_band(band, 0, band.top) == 0;
    std::unique_lock lock(mutex_);
    // Waits even when the upper half failed, since the worker may still be using the caller's
    // picture and buffer.
    wake_.wait(lock, [&] { return turn_ == Turn::scaled || turn_ == Turn::failed; });
    const bool lower = turn_ == Turn::scaled;
    turn_ = Turn::idle;
    return upper && lower;
}

}  // namespace qv::screen_helper
