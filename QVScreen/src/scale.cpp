#include "QVScreen/src/scale.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>

namespace qv::screen_helper {

Size scaled_size(int w, int h) {
    const int64_t W = w, H = h;
    Size s{w, h};
    // Compare 1600 / w with 1000 / h and with 1 without division.
    const bool width_bound = kMaxWidth * H <= kMaxHeight * W;  // 1600/w <= 1000/h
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
    if (libyuv::ARGBScale(picture.pixels.data(), picture.stride, picture.width, picture.height,
                          out.pixels.data(), out.stride, width, height, libyuv::kFilterBox) != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace qv::screen_helper
