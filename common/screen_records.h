// The records QVCore and its screen helper QVScreen exchange over the helper's standard input and
// output, one codec for both programs. Every record is a line record (common/line_records.h); a
// frame's bytes follow its line directly. Four ways, each with its own table:
//   host helper → QVCore:  "READY display", "ERROR", "NOAX", "REFUSED", "NOINPUT", "PORTAL",
//                          "INPUT 1|0", "CLIP 1|0", "J len" + JPEG, "V len K|P" + H.264 frame
//   QVCore → host helper:  "GO", "KEY", "RATE kbit/s", and the event lines of an action carried
//                          out through the desktop portal: "I M x y", "I B code 1|0", "I W steps",
//                          "I K code 1|0", "I T cp", "I ."
//   QVCore → viewer:       "frame len" + JPEG, "V frame len K|P" + H.264 frame
//   viewer → QVCore:       "A frame", "KEY" (any other line is the technician's input, read by
//                          the input command language)
// A line with its "\n" is shorter than kMaxLine bytes.
//
// A new kind of record is an entry in Kind and a row in the table of its way (screen_records.cpp);
// decode, encode and body_length follow from the row. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/line_records.h"

namespace qv::screen_records {

inline constexpr size_t kMaxLine = 1024;
inline constexpr uint64_t kMaxFrame = 900000;        // bytes of one JPEG frame
inline constexpr uint64_t kMaxVideoFrame = 2000000;  // bytes of one H.264 frame
inline constexpr uint64_t kMaxRate = 1000000;        // kbit/s

enum class Way { from_host, to_host, to_viewer, from_viewer };

enum class Kind : uint8_t {
    // from_host
    ready,             // display (1 to 2^32 - 1)
    capture_error,     // the capture cannot start or failed before any frame
    no_accessibility,  // no way to inject input
    refused,           // the system's sharing dialog refused
    no_input,          // a desktop without remote keyboard and mouse
    portal,            // the helper carries out the input itself, through the desktop portal
    input_done,        // ok (1 or 0): the answer for one action handed to the helper
    jpeg,              // length (0 to kMaxFrame), then the JPEG
    video,             // length (1 to kMaxVideoFrame), key (1: a key frame), then the frame
    clipboard,         // on (1 or 0): the customer shares the clipboard too, or no more
    // to_host
    go,         // one more frame may be encoded
    key_frame,  // the next frame is a key frame
    rate,       // kbit/s (1 to kMaxRate)
    motion,     // x, y (0 to 65535 each: the shared monitor's first to last pixel)
    button,     // evdev code (0x110 to 0x117), pressed (1 or 0)
    wheel,      // steps (-10 to 10, not 0; negative: up)
    key,        // evdev code (1 to 767), pressed (1 or 0)
    text,       // code point
    end_action,
    // to_viewer
    frame,        // frame number, length (1 to kMaxFrame), then the JPEG
    video_frame,  // frame number, length (1 to kMaxVideoFrame), key, then the frame
    // from_viewer
    ack,       // frame number: drawn
    need_key,  // a video frame did not decode
};

using Record = line_records::Record<Kind>;
using Decoded = line_records::Decoded<Kind>;

// The rows of one way.
std::span<const line_records::Row<Kind>> table(Way way);

// One line without its "\n"; refused with the reason when it is no record of `way`, or when it
// is kMaxLine - 1 bytes or longer.
Decoded decode(Way way, std::string_view line);
// The line of `record` (of `way`), without "\n".
std::string encode(Way way, const Record& record);
// The bytes that follow the record's line (a frame's length), when any do.
std::optional<uint64_t> body_length(Way way, const Record& record);

inline Record make(Kind kind, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
    return Record{kind, {a, b, c}, {}};
}
// The event records of an action carried out through the desktop portal ("I M" … "I .").
inline bool input_event(Kind kind) {
    return kind >= Kind::motion && kind <= Kind::end_action;
}
// The signed value of a wheel's steps.
inline int64_t steps(const Record& r) {
    return static_cast<int64_t>(r.values[0]);
}

}  // namespace qv::screen_records
