/*
 * Fits the wished size between one pixel and the monitor, then halves the leftover space on each
 * axis.
 */
#include "common/area.h"

#include <algorithm>

namespace qv {

Area centred_area(const Area& monitor, int width, int height) {
    const int w = std::max(1, std::min(width, monitor.width));
    const int h = std::max(1, std::min(height, monitor.height));
    return {monitor.x + (monitor.width - w) / 2, monitor.y + (monitor.height - h) / 2, w, h};
}

}  // namespace qv
