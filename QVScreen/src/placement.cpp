/*
 * Computes window rectangles from monitor, work and app areas, keeping no state. The status window
 * is shrunk first and then positioned with what room remains. The viewer starts centred and moves
 * only if that overlaps the app, to the strip beside it with the largest picture scale.
 */
#include "QVScreen/src/placement.h"

#include <algorithm>

namespace qv::screen_helper {

Area status_area(const Area& monitor) {
    const int width = std::max(1, std::min(kStatusWidth, monitor.width));
    const int height = std::max(1, std::min(kStatusHeight, monitor.height));
    // Uses the already limited width, so the upper bound is not negative: a monitor 380 wide
    // leaves 10, which replaces the usual 20.
    const int left = std::clamp(kStatusLeft, 0, monitor.width - width);
    // The limit is 4 * (60 + 42) = 408: a monitor 408 high keeps the gap, one 407 high loses it.
    const bool roomy = 4 * (kStatusBottom + height) <= monitor.height;
    const int bottom = roomy ? kStatusBottom : 0;
    return {monitor.x + left, monitor.y + monitor.height - bottom - height, width, height};
}

namespace {

// Strict comparisons: areas that merely share an edge do not overlap.
bool overlap(const Area& a, const Area& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// How large the viewer shows a picture of its own proportions in an area of that size.
double shown_scale(const Area& a) {
    return std::min(static_cast<double>(a.width) / kViewerWidth,
                    static_cast<double>(a.height) / kViewerHeight);
}

}  // namespace

Area viewer_area(const Area& work, const std::optional<Area>& app) {
    const Area centred = centred_area(work, kViewerWidth, kViewerHeight);
    if (!app || !overlap(centred, *app)) return centred;
    const int right = work.x + work.width, bottom = work.y + work.height;
    const int app_right = app->x + app->width, app_bottom = app->y + app->height;
    const Area beside[] = {
        {work.x, work.y, app->x - work.x, work.height},         // left
        {app_right, work.y, right - app_right, work.height},    // right
        {work.x, work.y, work.width, app->y - work.y},          // above
        {work.x, app_bottom, work.width, bottom - app_bottom},  // below
    };
    std::optional<Area> best;
    for (const Area& part : beside) {
        // An app reaching past the work area gives a negative size here, which this also drops.
        if (part.width < kViewerMin || part.height < kViewerMinHeight) continue;
        // A 600 by 1080 strip scales to 0.52 and a 1920 by 400 one to 0.58, so the second wins; on
        // a tie the earlier entry stays.
        if (!best || shown_scale(part) > shown_scale(*best)) best = part;
    }
    if (!best) return centred;
    return centred_area(*best, kViewerWidth, kViewerHeight);
}

}  // namespace qv::screen_helper
