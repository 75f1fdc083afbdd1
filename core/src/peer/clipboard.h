// peer::SharedClipboard: the shared clipboard of the control session under way, on either
// computer: its rules (clipboard::Share), the messages waiting to go, and this desktop's own
// clipboard while sharing is on. Shared by the session loop (which starts and stops it and
// carries its messages), the desktop clipboard's thread (which hands over what was copied here)
// and the status view. Lock order: the peer state first, then this one's mutex; the desktop
// clipboard's thread takes only this one.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/random.h"
#include "core/src/clipboard/desktop.h"
#include "core/src/clipboard/share.h"

namespace qv::peer {

struct SharedClipboard {
    SharedClipboard(clipboard::Side side, qv::u128 desktop) : share(side), desktop_id(desktop) {}

    std::mutex mutex;
    clipboard::Share share;
    std::deque<std::string> outbox;               // messages for the session loop, in order
    std::unique_ptr<clipboard::Desktop> desktop;  // this desktop's clipboard, while on
    const qv::u128 desktop_id;                    // the desktop session it belongs to
};

// Starts sharing for the desktop session `desktop`: opens this desktop's clipboard (its copies
// go to the returned clipboard's outbox) and queues what the start says. Opens a display
// connection: never call it with the peer state locked.
std::shared_ptr<SharedClipboard> start_clipboard(clipboard::Side side, qv::u128 desktop);

// With its mutex held: stops sharing here (the customer's switch), queueing what tells the
// other computer, and lets this desktop's clipboard go.
void stop_clipboard(SharedClipboard& clip);

// With its mutex held: a message of the other computer. False when it was refused.
bool receive_clipboard(SharedClipboard& clip, std::span<const std::byte> message);

// What the status adds about the clipboard, " · " first; empty before sharing started.
std::string clipboard_note(const clipboard::Share& share);

}  // namespace qv::peer
