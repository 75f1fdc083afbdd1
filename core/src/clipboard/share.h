// clipboard::Share: the rules of the shared clipboard of one control session, on either computer.
// The customer turns it on with the control consent ("Condividi anche gli appunti") and may turn
// it off from the status window; the technician's computer follows what the customer's says.
// While on, a text copied here goes to the other computer in parts, and a whole text from there
// is set here. Nothing goes out before the consent or after the switch-off; a text that came from
// the other computer, set here and seen again as a copy, does not go back. Texts over kMaxText
// bytes are not sent (the note says so once per copy). The technician's side that hears first
// that the customer's desktop cannot share notes it. Anything the other computer sends out of
// turn, malformed or not valid UTF-8 is refused; nothing else changes.
// Pure and single-threaded: its owner locks it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/clipboard/messages.h"

namespace qv::clipboard {

// The computer this Share is on.
enum class Side { customer, technician };

// What the status says of the shared clipboard.
enum class Note {
    shared,             // on, both ways
    stopped,            // the customer turned it off
    unavailable,        // this desktop cannot share its clipboard
    unavailable_there,  // the other computer's desktop cannot
    too_large,          // on; the last text copied here was over kMaxText and was not sent
};

class Share {
  public:
    explicit Share(Side side) : side_(side) {}

    // The sharing starts (the customer's consent; on the technician's side its "CLIP ON"):
    // `available` tells whether this desktop's clipboard could be opened. The messages to send.
    std::vector<std::string> start(bool available);
    // The customer turns it off: the messages to send (nothing when it was not on).
    std::vector<std::string> stop();
    // Something copied on this desktop (too_large: more than kMaxText bytes were there): the
    // messages that carry it, nothing when it must not go.
    std::vector<std::string> copied(std::string text, bool too_large);

    struct Received {
        bool refused = false;             // out of turn, malformed or not UTF-8
        std::optional<std::string> text;  // a whole text to set on this desktop
    };
    // A message of the other computer (clipboard_message is true for it).
    Received receive(std::span<const std::byte> message);

    bool on() const { return on_; }
    Side side() const { return side_; }
    // Nothing before the sharing started.
    std::optional<Note> note() const { return note_; }

  private:
    // Sharing ends, for the reason the note tells; a text half arrived is dropped.
    void end(Note note) {
        on_ = false;
        note_ = note;
        incoming_.clear();
    }

    Side side_;
    bool started_ = false;
    bool on_ = false;
    std::optional<Note> note_;
    std::string incoming_;  // the text arriving, so far
    uint64_t incoming_total_ = 0;
    // The last text set here from the other computer and the last one sent: seen again as a
    // copy here, neither goes out.
    std::string last_received_, last_sent_;
};

}  // namespace qv::clipboard
