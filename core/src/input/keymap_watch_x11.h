// Which clients of an X display have read the keyboard map since it last changed, seen through
// the RECORD extension: every change of keycodes (ChangeKeyboardMapping) and every read of them
// (GetKeyboardMapping, XKB's GetMap) any client makes, in the order the server handles them.
//
// A client looks up the meaning of a keycode in its own copy of the map, which it reads again
// lazily, at the first key it translates after it has received a map change. A read after the
// change that gave a borrowed keycode its meaning thus shows that the receiver of the keycode's
// strokes has got as far as translating them: the first of them at least. Xlib applies a map
// change it has received even to keys already waiting in its queue, so the keycode keeps its
// meaning a little longer, for the rest of the strokes that were waiting with the first.
//
// One watch per display, used under the input backend's display lock; its recording thread
// touches only the watch's own state.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "core/src/input/session_x11.h"

namespace qv::input::x11 {

class KeymapWatch {
  public:
    // Starts recording on the display named `name`; nullptr when the server has no RECORD
    // extension or recording cannot start within a second.
    static std::unique_ptr<KeymapWatch> start(const std::string& name);
    ~KeymapWatch();
    KeymapWatch(const KeymapWatch&) = delete;
    KeymapWatch& operator=(const KeymapWatch&) = delete;

    // The client that owns `window`, by its resource base; 0 when there is none (the server's own
    // windows, a window that is gone) or it cannot be told.
    uint32_t client_of(Window window);

    // When `client` last read keycode `keycode`, if it did after the change that mapped it to
    // `keysym` and `shifted`; nothing while it has not, or that change has not been seen.
    std::optional<qv::Instant> read_since_change(uint32_t client, uint8_t keycode, uint32_t keysym,
                                                 uint32_t shifted) const;

    // Waits until the next recorded request or `deadline`, whichever comes first.
    void wait(qv::Instant deadline) const;

    // True once recording has stopped (the server went away).
    bool ended() const;

    struct State;

  private:
    KeymapWatch(Connection control, std::shared_ptr<State> state, unsigned long context);

    Connection control_;
    std::shared_ptr<State> state_;
    unsigned long context_;
};

// The client that receives key strokes now: the owner of the focus window, or of the window under
// the pointer when the focus follows the pointer. 0 when the keys go nowhere or it cannot be told.
uint32_t receiving_client(Display* display, KeymapWatch& watch);

}  // namespace qv::input::x11
