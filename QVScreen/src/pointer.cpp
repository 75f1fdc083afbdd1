/*
 * Turns pointer events over a drawn frame into text commands in remote coordinates. The rectangle
 * from fit_frame is what map_point needs to reject positions in the margins and scale the rest;
 * the resulting points go into the line builders, which add no newline. Nothing is kept between
 * calls, so the caller must hold the press point until release.
 */
#include "QVScreen/src/pointer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qv::screen_helper {

Rect fit_frame(double view_w, double view_h, double image_w, double image_h) {
    if (view_w <= 0 || view_h <= 0 || image_w <= 0 || image_h <= 0) return {};
    // The smaller ratio keeps the whole image visible: 1600 by 900 in an 800 by 600 view gives
    // 0.5, so 800 by 450 with 75 above and below.
    const double scale = std::min(view_w / image_w, view_h / image_h);
    const double w = image_w * scale, h = image_h * scale;
    return {(view_w - w) / 2, (view_h - h) / 2, w, h};
}

std::optional<RemotePoint> map_point(const Rect& fit, double px, double py) {
    // Written as negated comparisons so that NaN is rejected too, here and in the bounds test
    // below.
    if (!(fit.width > 0) || !(fit.height > 0)) return std::nullopt;
    if (!(px >= fit.x && px < fit.x + fit.width && py >= fit.y && py < fit.y + fit.height)) {
        return std::nullopt;
    }
    // Halfway across an 800 wide fit is 32767.5, cut to 32767.
    const double x = std::trunc(65535.0 * (px - fit.x) / fit.width);
    const double y = std::trunc(65535.0 * (py - fit.y) / fit.height);
    // Rounding of the edge sums can put a point just inside the right edge at 65535 exactly.
    return RemotePoint{static_cast<int>(std::clamp(x, 0.0, 65535.0)),
                       static_cast<int>(std::clamp(y, 0.0, 65535.0))};
}

std::string pointer_line(const char* verb, RemotePoint at) {
    return std::string(verb) + " " + std::to_string(at.x) + " " + std::to_string(at.y);
}

std::string release_line(RemotePoint down, RemotePoint up) {
    // The distance is a sum, not a diagonal: 200 across and 120 down make 320, already a drag.
    if (std::abs(up.x - down.x) + std::abs(up.y - down.y) >= kDragDistance) {
        return "drag " + std::to_string(down.x) + " " + std::to_string(down.y) + " " +
               std::to_string(up.x) + " " + std::to_string(up.y);
    }
    return pointer_line("click", up);
}

std::optional<std::string> scroll_line(ScrollKind kind, double smooth_dy, RemotePoint at) {
    switch (kind) {
        case ScrollKind::up:
            return pointer_line("up", at);
        case ScrollKind::down:
            return pointer_line("down", at);
        case ScrollKind::smooth:
            if (smooth_dy < 0) return pointer_line("up", at);
            if (smooth_dy > 0) return pointer_line("down", at);
            return std::nullopt;
        case ScrollKind::other:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace qv::screen_helper
