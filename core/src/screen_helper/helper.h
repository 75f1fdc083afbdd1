// The bridge between a Screen and its screen helper QVScreen, the program next to the running
// executable: started with two arguments ("host" or "viewer", then "manual" with control or
// "view"), and a third, "h264", in a video session; its standard input and output piped, its
// standard error to the null device, and the default broken-pipe action. On the host side the
// helper prints "READY n", "J len" followed by len JPEG bytes, "ERROR", "NOAX", "REFUSED" (the
// system's sharing dialog refused) or "NOINPUT" (a Wayland desktop without remote input); in a
// video session "V len K" or "V len P" followed by an H.264 frame in place of "J", and it reads
// "GO" (one more frame may be encoded), "KEY" (the next frame is a key frame) and "RATE kbit/s"
// from its standard input. A host helper that carries out input itself, through the desktop
// portal's remote desktop, prints "PORTAL" before "READY"; the session's input then goes to it as
// "I …" lines (input/events_portal.h), each action answered "INPUT 1" or "INPUT 0". On the viewer
// side the bridge writes "n len\n" and the JPEG of every received frame (in a video session "V n
// len K|P\n" and the H.264 frame), and the helper answers "A n" for a frame drawn, "KEY" when a
// video frame did not decode, and any other line for input. A host helper of a control session
// started with one argument more, "clipboard", asks the customer about the clipboard too and
// prints "CLIP 1" when it is shared, "CLIP 0" when the customer stops sharing it. Every record is
// one of common/screen_records.h, the codec QVScreen shares.
//
// Threads: run executes on the Screen's launch thread and owns the child and its standard input;
// it starts a detached reader thread that owns the helper's standard output. They share only the
// Screen. run kills and reaps the helper before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/fd.h"
#include "common/result.h"
#include "common/screen_records.h"
#include "core/src/screen/screen.h"

namespace qv::screen {

namespace platform {

// Runs the helper for `screen` until the desktop session is over (the Screen finished or the
// helper gone). Fails when the executable's folder cannot be found, the helper cannot be started,
// its exit cannot be asked or a frame cannot be written to it (the viewer helper has gone).
qv::Result<void> run(const std::shared_ptr<Screen>& screen);

// The reader thread's work, on the calling thread: reads the helper's output from `out` and feeds
// it into `screen` until end of file, a read error, a bad record or the end of the Screen; then
// finishes the Screen with "Desktop terminato" (no effect if already finished) and closes `out`.
void read_output(std::shared_ptr<Screen> screen, qv::Fd out);

}  // namespace platform
}  // namespace qv::screen
