// The host side's permission check and its two watches, each of which ends the helper.
// Backends: permission_x11.cpp (XTest), watch_x11.cpp (RandR), watch_stdin.cpp.
#pragma once

#include "common/result.h"

namespace qv::screen_helper {

class VideoControl;
class PortalEvents;

// Whether input can be injected on this desktop: the display opens and has XTEST, and the
// session is not Wayland (where XTest reaches X clients only).
bool input_permitted();

// From now on, any change of the monitor layout (a monitor added or removed, a resolution or
// arrangement changed) ends the helper. Runs on a thread of its own with its own X connection.
Result<void> watch_display_changes();

// From now on, a byte or the end of file on standard input ends the helper: QVCore closes the
// pipe to end it. In a video session (`control` given) the input is QVCore's command lines, handed
// to `control`; its end, or a line that is no command, ends the helper. With `events` given, the
// input is lines in either case, and the "I …" lines of input go to `events`.
void watch_stdin(VideoControl* control = nullptr, PortalEvents* events = nullptr);

}  // namespace qv::screen_helper
