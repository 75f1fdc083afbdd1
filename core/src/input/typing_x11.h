// Typing a text on X11, character by character. Characters on the keyboard map go through their
// own keycodes (with Shift for the second level). The others go through spare keycodes (keycodes
// without any keysym), temporarily mapped to two characters each in batches: one map change, the
// strokes, one synchronisation per batch.
//
// A receiver looks up the meaning of a borrowed keycode in its own copy of the keyboard map, which
// it reads again only after a map change, possibly long after the server delivered the strokes.
// So a struck keycode keeps its meaning until the client the strokes went to has read the map
// since the keycode was lent (keymap_watch_x11.h), and it goes back to the keyboard map only
// after a while unused. Where that client cannot be watched, time alone decides. Giving keycodes
// back is the job of a process-wide restorer thread, so a text returns as soon as its strokes are
// synchronised; a later text reuses a keycode still holding the keysym it needs, and waits only
// where it must change a keycode whose strokes are not read yet (a long text that needs more
// keycodes than there are spare). Borrowed keycodes left at process exit are restored then. The
// loans are guarded by display_mutex(), which type_text's caller holds.
#pragma once

#include <chrono>
#include <string_view>

#include "core/src/input/session_x11.h"

namespace qv::input::x11 {

// Without a client to watch, a struck keycode changes meaning no sooner than this after its last
// stroke.
inline constexpr auto kSettle = std::chrono::milliseconds(100);
// After the reader has read the map, time for it to translate the rest of the strokes that were
// waiting with the first, before their keycode changes meaning.
inline constexpr auto kReadMargin = std::chrono::milliseconds(10);
// A text waits no longer than this after a keycode's last stroke for its reader to read the map.
inline constexpr auto kReadLimit = std::chrono::seconds(1);
// A keycode goes back to the keyboard map once unused this long (and read), at the latest after
// kGiveBackLimit.
inline constexpr auto kGiveBackIdle = std::chrono::milliseconds(1500);
inline constexpr auto kGiveBackLimit = std::chrono::seconds(10);

// Types the UTF-8 text on the connection; the caller holds display_mutex(). Fails without posting
// anything when the text is not UTF-8 or a character needs a spare keycode and the keyboard has
// none; true if every stroke was posted.
bool type_text(Connection& connection, std::string_view utf8);

}  // namespace qv::input::x11
