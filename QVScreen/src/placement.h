// Where the customer's windows go on a monitor: the status window near the bottom left corner,
// at the bottom edge of a small monitor, and dialogs centred, never larger than the monitor
// (common/area.h). Areas are in root-window pixels. Pure; the host's main thread.
#pragma once

#include <optional>

#include "common/area.h"

namespace qv::screen_helper {

using qv::Area;
using qv::centred_area;

// The status window is 370 by 42, 20 pixels from the left and 60 from the bottom of the monitor.
// Narrower monitors get it as wide as they are; on a monitor where the window and its bottom gap
// would take more than a quarter of the height it sits on the bottom edge, clear of the middle.
inline constexpr int kStatusWidth = 370, kStatusHeight = 42, kStatusLeft = 20, kStatusBottom = 60;
Area status_area(const Area& monitor);

// The viewer is 1160 by 690, centred on the monitor's work area, unless that covers the app's
// window `app` (its frame, in root-window pixels): it then takes the largest part of the work
// area beside the app (left, right, above or below: the one that shows the picture largest),
// as large as fits there. Where no part leaves it kViewerMin by kViewerMinHeight, the app cannot
// be kept clear of and the viewer is centred as before.
inline constexpr int kViewerWidth = 1160, kViewerHeight = 690;
inline constexpr int kViewerMin = 320, kViewerMinHeight = 200;
Area viewer_area(const Area& work, const std::optional<Area>& app);

}  // namespace qv::screen_helper
