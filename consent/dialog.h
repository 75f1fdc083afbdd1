// The consent dialog: one modal dialog with the fixed title, the request's text and note,
// "Rifiuta" as the default button and the approve button. Approval counts only when the approve
// button was pressed before the deadline; when the deadline passes the dialog closes by itself.
// Main thread only (it runs the toolkit's main loop while the dialog is up).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace qv::consent {

inline constexpr Duration kDialogLimit = std::chrono::seconds(180);

struct DialogOptions {
    Duration limit = kDialogLimit;
    // The clock that judges a late click.
    std::function<Instant()> now = qv::now;
    // A descriptor towards the one who asked (or -1): when it hangs up, the request is gone and
    // the dialog closes unanswered.
    int gone = -1;
};

// The text under the title: the request, two line feeds and the fixed note.
// For a file offered ("Accetta"), the note of files.
std::string informative_text(std::string_view text, std::string_view button = {});

// The line under the texts that tells how long the dialog still waits (whole seconds, rounded
// up; never below 0:00).
std::string countdown_text(Duration left, std::string_view button = {});

// What the customer answered: approved, refused, or nothing in time (the deadline passed, or the
// approve button was pressed only once it had).
enum class Answer { approved, refused, timed_out };

// The dialog's outcome for `response` at `now`: the approve response before the deadline
// approves; any response once the deadline has come is a time-out; everything else refuses.
Answer outcome(int response, Instant deadline, Instant now);

// The approving button's title as shown: the word it is named by in the arguments, in the
// customer's language.
std::string_view approve_title(std::string_view button);

// Shows the dialog and gives the customer's answer; nothing when it cannot be shown (no
// display).
std::optional<Answer> ask(std::string_view text, std::string_view button,
                          const DialogOptions& options = {});

}  // namespace qv::consent
