// Where the viewer draws a frame and how a pointer position over it becomes remote coordinates.
// View coordinates have their origin at the top left, y growing downwards (GTK's convention).
// Remote coordinates run from 0 to 65535 over the drawn frame. Pure; the viewer's main thread.
#pragma once

#include <optional>
#include <string>

namespace qv::screen_helper {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct RemotePoint {
    int x = 0, y = 0;
    bool operator==(const RemotePoint&) const = default;
};

// The frame of image_w by image_h drawn into a view of view_w by view_h: proportions kept,
// enlarged or reduced to touch two sides, centred. Empty when either size is not positive.
Rect fit_frame(double view_w, double view_h, double image_w, double image_h);

// x = 65535 × (px − left) ÷ width, y = 65535 × (py − top) ÷ height, cut towards zero; only for
// points inside `fit` (left and top edges included, right and bottom excluded) of a non-empty fit.
std::optional<RemotePoint> map_point(const Rect& fit, double px, double py);

// Press and release within 320 remote units (|dx| + |dy|) are a click at the release point,
// farther apart a drag from press to release.
inline constexpr int kDragDistance = 320;
std::string release_line(RemotePoint down, RemotePoint up);

enum class ScrollKind { up, down, smooth, other };
// "up X Y" or "down X Y" for one scroll event; nothing for horizontal or zero scrolling. A smooth
// delta below 0 (content towards the top) is "up".
std::optional<std::string> scroll_line(ScrollKind kind, double smooth_dy, RemotePoint at);

std::string pointer_line(const char* verb, RemotePoint at);  // "move 1 2", "right 1 2", …

}  // namespace qv::screen_helper
