// Capture of a PipeWire screen-cast stream (the desktop portal's, portal.h): the newest frame of
// the stream, scaled to the size it is sent at, and whether it changed since the last picture
// taken — by the stream's damage regions where it offers them, else by a new frame having come.
// PipeWire delivers frames on a thread of its own; the Capturer itself belongs to the video thread.
#pragma once

#include <cstdint>
#include <memory>

#include "QVScreen/src/capture.h"
#include "common/fd.h"
#include "common/result.h"

namespace qv::screen_helper {

// Connects to the stream's node through the portal's PipeWire connection and waits (at most a few
// seconds) until the stream has agreed on a format; fails when it does not.
Result<std::unique_ptr<Capturer>> open_stream_capturer(Fd pipewire, uint32_t node);

}  // namespace qv::screen_helper
