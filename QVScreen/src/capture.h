// Capture of one monitor: the picture of its area of the screen with the pointer drawn in,
// scaled to the size it is sent at, and whether anything changed since the last picture.
// The X11 backend (capture_x11.cpp) uses its own X connection, MIT-SHM, XDamage and XFixes.
// A Capturer belongs to the one thread that captures (the video thread).
#pragma once

#include <cstdint>
#include <memory>

#include "QVScreen/src/jpeg.h"
#include "QVScreen/src/scale.h"
#include "common/result.h"

namespace qv::screen_helper {

class Capturer {
  public:
    virtual ~Capturer() = default;

    // Size of the monitor and of the pictures given out.
    virtual Size source_size() const = 0;
    virtual Size output_size() const = 0;

    // True when the monitor's area or the pointer over it may look different from the last
    // picture taken (always true before the first one).
    virtual bool changed() = 0;

    // Takes a picture now, scaled to output_size(). The pixels stay valid until the next call.
    virtual Result<PictureView> grab() = 0;
};

// Opens the monitor with this id (its RandR name atom) on the default display; fails when the
// display, the monitor or shared-memory capture is not available.
Result<std::unique_ptr<Capturer>> open_capturer(uint32_t monitor_id);

}  // namespace qv::screen_helper
