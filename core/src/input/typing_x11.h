// Typing a text on X11, character by character. Characters on the keyboard map go through their
// own keycodes (with Shift for the second level). The others go through spare keycodes (keycodes
// without any keysym), temporarily mapped to two characters each in batches: one map change, the
// strokes, one synchronisation per batch.
//
// A receiver reads the meaning of a borrowed keycode only when it handles the map change, which
// may be some time after the server delivered the strokes, so a borrowed keycode keeps its keysym
// for a settling time after its last stroke. Restoring it then is the job of a process-wide
// restorer thread, so a text returns as soon as its strokes are synchronised; a later text reuses
// a keycode still holding the keysym it needs, and waits only where it must change a keycode that
// is still settling (a second batch, or back-to-back texts). Borrowed keycodes left at process
// exit are restored then. The loans are guarded by display_mutex(), which type_text's caller holds.
#pragma once

#include <chrono>
#include <string_view>

#include "core/src/input/session_x11.h"

namespace qv::input::x11 {

// Generous, since waiting for it is rare: only a text that must change a keycode still settling.
inline constexpr auto kSettle = std::chrono::milliseconds(100);

// Types the UTF-8 text on the connection; the caller holds display_mutex(). Fails without posting
// anything when the text is not UTF-8 or a character needs a spare keycode and the keyboard has
// none; true if every stroke was posted.
bool type_text(Connection& connection, std::string_view utf8);

}  // namespace qv::input::x11
