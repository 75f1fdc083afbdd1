// The records the helper exchanges with QVCore over its standard input and output.
//   host → QVCore:   "READY <display>\n", "J <len>\n" + len JPEG bytes, "ERROR\n", "NOAX\n",
//                    "NOINPUT\n" (a Wayland desktop without remote input), "REFUSED\n" (the
//                    system's sharing dialog refused after our consent);
//                    in a video session "V <len> K|P\n" + len bytes of an H.264 frame (K: key)
//   QVCore → host:   in a video session "GO\n", "KEY\n", "RATE <kbit/s>\n"; input the host carries
//                    out through the desktop portal as "I …" lines, each action answered
//                    "INPUT 1" or "INPUT 0" (after the host said "PORTAL")
//   QVCore → viewer: "<frame> <len>\n" + len JPEG bytes, or "V <frame> <len> K|P\n" + H.264
//   viewer → QVCore: "A <frame>\n", "KEY\n" (a video frame did not decode), or an input line
// The parsers and formatters are pure; FrameReader belongs to the one thread that reads stdin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/lines.h"
#include "common/result.h"

namespace qv::screen_helper {

inline constexpr size_t kMaxFrameBytes = 900000;
inline constexpr size_t kMaxVideoBytes = 2000000;
// A frame header is two numbers; a line this long without its end is no header.
inline constexpr size_t kMaxHeaderLine = 1024;

std::string ready_record(uint32_t display);      // "READY 123"
std::string frame_line(size_t len);              // "J 4567"
std::string video_record(size_t len, bool key);  // "V 4567 K" or "V 4567 P"
std::string ack_record(int64_t frame);           // "A 7"

// A whole number: an optional "+" or "-", then one or more ASCII digits, within 64 bits.
std::optional<int64_t> parse_whole(std::string_view text);

enum class FrameKind { jpeg, key, delta };

struct FrameHeader {
    int64_t frame = 0;
    size_t length = 0;
    FrameKind kind = FrameKind::jpeg;
    bool operator==(const FrameHeader&) const = default;
};

// The header line of a frame sent to the viewer, without its "\n": split at spaces, empty pieces
// dropped; exactly two whole numbers, the second from 1 to 900000 — or "V", two whole numbers,
// the second from 1 to 2000000, and "K" or "P" (a video frame).
std::optional<FrameHeader> parse_frame_header(std::string_view line);

struct Frame {
    int64_t frame = 0;
    std::vector<unsigned char> jpeg;  // or the H.264 frame
    FrameKind kind = FrameKind::jpeg;
};

// A command from QVCore to the host helper of a video session.
struct Command {
    enum class Kind { go, key, rate } kind;
    int rate = 0;  // kbit/s, for rate
    bool operator==(const Command&) const = default;
};
// "GO", "KEY" or "RATE n" (n from 1 to 1000000); nothing for any other line.
std::optional<Command> parse_command(std::string_view line);

// One event line of an action the host carries out: "I M x y" (x, y 0 to 65535), "I B code 1|0" (a
// pointer button, evdev code 0x110 to 0x117), "I W steps" (-10 to 10, not 0), "I K code 1|0" (an
// evdev key code 1 to 767), "I T cp" (a character, U+0020 to U+10FFFF, no surrogate, no control
// character) and "I ." (the end of the action). Nothing for any other line.
struct InputEvent {
    enum class Kind { motion, button, wheel, key, text, end } kind;
    int64_t a = 0, b = 0;
    bool operator==(const InputEvent&) const = default;
};
std::optional<InputEvent> parse_input_event(std::string_view line);

// Reads frame records from a descriptor with its own buffer; blocks without a time limit, since
// frames come only when the other side has them.
class FrameReader {
  public:
    explicit FrameReader(int fd) : in_(fd) {}

    // The next record. unexpected_eof at the end of input (also within a record), invalid_data
    // for a bad header or a line of kMaxHeaderLine bytes without its end.
    Result<Frame> next();

  private:
    LineReader in_;
};

}  // namespace qv::screen_helper
