/*
 * Turns records into output lines and reads frames back: each header line is decoded first, and it
 * gives the length of the body that must be consumed before the next header can be read.
 */
#include "QVScreen/src/records.h"

#include "QVScreen/src/output.h"

namespace qv::screen_helper {

void emit(screen_records::Way way, const screen_records::Record& record) {
    emit(screen_records::encode(way, record));
}

Result<Frame> FrameReader::next() {
    using screen_records::Kind;
    auto text = in_.read_line(screen_records::kMaxLine, kNoDeadline);
    if (!text) return text.error();
    auto header = screen_records::decode(screen_records::Way::to_viewer, *text);
    if (!header) return errc::invalid_data;
    Frame f;
    f.frame = header->values[0];
    // Outside Kind::frame the third header value decides: nonzero is a key frame, zero a delta.
    f.kind = header->kind == Kind::frame ? FrameKind::jpeg
             : header->values[2]         ? FrameKind::key
                                         : FrameKind::delta;
    f.jpeg.resize(*screen_records::body_length(screen_records::Way::to_viewer, *header));
    QV_TRY(in_.read_exact(std::as_writable_bytes(std::span(f.jpeg)), kNoDeadline));
    return f;
}

}  // namespace qv::screen_helper
