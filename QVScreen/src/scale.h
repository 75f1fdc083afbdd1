// The size a captured monitor is sent at: at most 1600 by 1000 pixels, proportions kept, never
// enlarged; and the resizing of a picture to the size the viewer draws it at. Pure; any thread.
#pragma once

#include <optional>

#include "QVScreen/src/jpeg.h"

namespace qv::screen_helper {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

inline constexpr int kMaxWidth = 1600;
inline constexpr int kMaxHeight = 1000;

// scale = min(1600 / w, 1000 / h, 1); each side times scale, cut towards zero. Computed exactly
// in integers, so a side that the scale makes exactly 1600 or 1000 is never 1 pixel short. A
// side cut to 0 (an extremely thin monitor) is kept at 1 pixel. Needs w > 0 and h > 0.
Size scaled_size(int w, int h);

// The picture resized to width by height (box filter when reducing, bilinear when enlarging),
// rows packed (stride = 4 × width). Nothing for an empty size or picture.
std::optional<Picture> resized(const Picture& picture, int width, int height);

}  // namespace qv::screen_helper
