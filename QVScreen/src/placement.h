// Where the customer's windows go on a monitor: the status window near the bottom left corner,
// at the bottom edge of a small monitor, and dialogs centred, never larger than the monitor.
// Areas are in root-window pixels. Pure; the host's main thread.
#pragma once

namespace qv::screen_helper {

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
};

// The status window is 370 by 42, 20 pixels from the left and 60 from the bottom of the monitor.
// Narrower monitors get it as wide as they are; on a monitor where the window and its bottom gap
// would take more than a quarter of the height it sits on the bottom edge, clear of the middle.
inline constexpr int kStatusWidth = 370, kStatusHeight = 42, kStatusLeft = 20, kStatusBottom = 60;
Area status_area(const Area& monitor);

// A window that would like to be width by height, made at most as large as the monitor and
// centred on it.
Area centred_area(const Area& monitor, int width, int height);

}  // namespace qv::screen_helper
