// The helper's standard output and its end. Records are written whole, one at a time, from any
// thread: a mutex keeps a frame's header line and bytes together.
#pragma once

#include <span>
#include <string_view>

namespace qv::screen_helper {

// Writes text and "\n" in one write.
void emit(std::string_view text);
// Writes "J <len>\n" and the JPEG bytes right after it, with no other record in between.
void emit_frame(std::span<const unsigned char> jpeg);
// The same for an H.264 frame: "V <len> K" (a key frame) or "V <len> P", then its bytes.
void emit_video(std::span<const unsigned char> frame, bool key);
// Ends the process at once with exit status 0, from any thread.
[[noreturn]] void stop();

}  // namespace qv::screen_helper
