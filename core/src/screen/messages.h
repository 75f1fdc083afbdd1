// The desktop messages between the two computers of a desktop session, one codec for both sides:
// "D id BODY" on the channel, where BODY is one line record (common/line_records.h):
//   viewer → host:  "ASK VIEW", "ASK CONTROL", "A frame" (drawn), "I frame COMMAND" (the
//                   technician's input, COMMAND in the input command language), "K" (video: a key
//                   frame, please), "S" (video: answer to a still screen's sign of life), "END"
//   host → viewer:  "OK", "OK h264" (consent given; a video session), "F frame len" (a JPEG of 4
//                   to 900000 bytes follows in binary messages of 32000 bytes), "V frame len K|P"
//                   (an H.264 frame of 1 to 2000000 bytes, K a key frame), "E count" (input carried
//                   out), "S" (video: a still screen's sign of life), "END", "END REFUSED",
//                   "END NOINPUT", or "END" with a reason this computer does not know
// A new kind of message is an entry in Kind and a row in the table (messages.cpp). Which side may
// send what, and when, is the Screen's to judge. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/line_records.h"
#include "common/u128.h"

namespace qv::screen::messages {

enum class Kind : uint8_t {
    ask_view,
    ask_control,
    ok,
    ok_video,
    end,
    end_refused,
    end_no_input,
    end_other,    // rest: the reason
    frame,        // frame number, length
    video_frame,  // frame number, length, key
    still,
    key_request,
    ack,       // frame number
    input,     // frame number; rest: the command
    executed,  // count
};

using Message = line_records::Record<Kind>;
using Decoded = line_records::Decoded<Kind>;

// One body (the text after "D id "); refused with the reason when it is no desktop message.
Decoded decode(std::string_view body);
std::string encode(const Message& message);
// The bytes of a frame that follow its header in binary messages.
std::optional<uint64_t> body_length(const Message& message);

inline Message make(Kind kind, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
    return Message{kind, {a, b, c}, {}};
}
inline Message input(uint64_t frame, std::string_view command) {
    return Message{Kind::input, {frame, 0, 0}, command};
}
// The body encoded for one session: "D id BODY".
std::string envelope(qv::u128 id, std::string_view body);

}  // namespace qv::screen::messages
