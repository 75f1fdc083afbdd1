#include "QVScreen/src/placement.h"

#include <algorithm>

namespace qv::screen_helper {

Area status_area(const Area& monitor) {
    const int width = std::max(1, std::min(kStatusWidth, monitor.width));
    const int height = std::max(1, std::min(kStatusHeight, monitor.height));
    const int left = std::clamp(kStatusLeft, 0, monitor.width - width);
    const bool roomy = 4 * (kStatusBottom + height) <= monitor.height;
    const int bottom = roomy ? kStatusBottom : 0;
    return {monitor.x + left, monitor.y + monitor.height - bottom - height, width, height};
}

}  // namespace qv::screen_helper
