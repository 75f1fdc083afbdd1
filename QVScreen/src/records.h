// The helper's side of its pipes to QVCore: the records themselves are common/screen_records.h,
// one codec for both programs; this is the reader of the frames QVCore writes to the viewer's
// standard input ("frame len" or "V frame len K|P", then the bytes). FrameReader belongs to the
// one thread that reads stdin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/lines.h"
#include "common/result.h"
#include "common/screen_records.h"

namespace qv::screen_helper {

enum class FrameKind { jpeg, key, delta };

struct Frame {
    uint64_t frame = 0;
    std::vector<unsigned char> jpeg;  // or the H.264 frame
    FrameKind kind = FrameKind::jpeg;
};

// Writes one record of `way` and "\n" to standard output (output.h).
void emit(screen_records::Way way, const screen_records::Record& record);
// A record of the host helper without fields ("ERROR", "NOAX", …).
inline void emit(screen_records::Kind kind) {
    emit(screen_records::Way::from_host, screen_records::make(kind));
}

// Reads frame records from a descriptor with its own buffer; blocks without a time limit, since
// frames come only when the other side has them.
class FrameReader {
  public:
    explicit FrameReader(int fd) : in_(fd) {}

    // The next record. unexpected_eof at the end of input (also within a record), invalid_data
    // for a bad header or a line of screen_records::kMaxLine bytes without its end.
    Result<Frame> next();

  private:
    LineReader in_;
};

}  // namespace qv::screen_helper
