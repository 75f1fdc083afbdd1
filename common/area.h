// Rectangles of the screen in root-window pixels, and the rule that keeps a dialog on its
// monitor. Pure.
#pragma once

namespace qv {

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
};

// A window that would like to be width by height, made at most as large as the monitor and
// centred on it.
Area centred_area(const Area& monitor, int width, int height);

}  // namespace qv
