#include "QVScreen/src/scale.h"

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

}  // namespace qv::screen_helper
