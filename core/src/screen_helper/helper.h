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
// prints "CLIP 1" when it is shared, "CLIP 0" when the customer stops sharing it. Lines, their
// "\n" included, are shorter than 1024 bytes.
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
#include "core/src/screen/screen.h"

namespace qv::screen {

namespace records {

inline constexpr size_t kMaxLine = 1024;  // a line with its "\n" must be shorter than this

struct Ready {
    uint32_t display;
};
struct Error {};
struct NoAccessibility {};
// "REFUSED": the system's sharing dialog refused; "NOINPUT": the desktop has no remote input.
struct Refused {};
struct NoInput {};
struct Jpeg {
    size_t length;  // at most kMaxFrame
};
struct Video {
    size_t length;  // 1 to kMaxVideoFrame
    bool key;
};
// The helper carries out the session's input through the desktop portal (events_portal.h).
struct PortalInput {};
// "INPUT 1" or "INPUT 0": the helper's answer for one action handed to it.
struct InputDone {
    bool ok;
};
// "CLIP 1": the customer shares the clipboard too (with the consent); "CLIP 0": no more.
struct Clipboard {
    bool on;
};
struct Bad {};
using HostRecord = std::variant<Ready, Error, NoAccessibility, Jpeg, Video, PortalInput, InputDone,
                                Refused, NoInput, Clipboard, Bad>;

// One line (without its "\n") of the host helper.
HostRecord parse_host(std::string_view line);
// "A n" of the viewer helper: the frame number, or nothing for any other line.
std::optional<uint64_t> parse_ack(std::string_view line);
// The line that precedes a frame written to the viewer helper: "n len\n", or for a video frame
// "V n len K\n" (a key frame) or "V n len P\n".
std::string frame_line(uint64_t number, size_t length);
std::string video_line(uint64_t number, size_t length, bool key);

}  // namespace records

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
