// The records the helper exchanges with QVCore over its standard input and output.
//   host → QVCore:   "READY <display>\n", "J <len>\n" + len JPEG bytes, "ERROR\n", "NOAX\n"
//   QVCore → viewer: "<frame> <len>\n" + len JPEG bytes
//   viewer → QVCore: "A <frame>\n", or one input command line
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
// A frame header is two numbers; a line this long without its end is no header.
inline constexpr size_t kMaxHeaderLine = 1024;

std::string ready_record(uint32_t display);  // "READY 123"
std::string frame_line(size_t len);          // "J 4567"
std::string ack_record(int64_t frame);       // "A 7"

// A whole number: an optional "+" or "-", then one or more ASCII digits, within 64 bits.
std::optional<int64_t> parse_whole(std::string_view text);

struct FrameHeader {
    int64_t frame = 0;
    size_t length = 0;
    bool operator==(const FrameHeader&) const = default;
};

// The header line of a frame sent to the viewer, without its "\n": split at spaces, empty pieces
// dropped; exactly two whole numbers, the second from 1 to 900000.
std::optional<FrameHeader> parse_frame_header(std::string_view line);

struct Frame {
    int64_t frame = 0;
    std::vector<unsigned char> jpeg;
};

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
