// The host agent's side of the consent helper QVConsent, which lies next to the agent's
// executable: confirm() shows one consent dialog, elevated() runs one privileged action. Each
// starts one child with a reader thread and a reaping watch of its own; the calling thread
// only waits for the reader's value and kills a late child. Callable from any one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/consent_words.h"

namespace qv::support {

inline constexpr Duration kConsentAnswerLimit = std::chrono::seconds(182);
inline constexpr Duration kPrivilegedAnswerLimit = std::chrono::seconds(99);

// Path of QVConsent next to the running executable.
std::optional<std::string> consent_helper_path();

// The customer's answer to one consent dialog.
enum class Consent { approved, refused, timed_out };

// Approved only when the helper answered exactly "yes" and a line feed within `limit`; its
// "timeout" line, or no line at all within `limit`, is a time-out; any other answer is a
// refusal. The helper is killed unless it approved. When `gone` (a descriptor towards the one
// who asked, or -1) hangs up first, the request is gone: the helper is killed, which closes its
// dialog, and that is a refusal.
Consent confirm(std::string_view text, std::string_view button, int gone = -1);
Consent confirm_with(const std::string& helper, std::string_view text, std::string_view button,
                     Duration limit, int gone = -1);

enum class Action { power, print };
std::string_view action_word(Action action);

// A privileged action's outcome: on success the helper's line ("OK" for the print service, the
// "CPU Power:" line for the power sample), otherwise an answer word ("DENIED", "AUTH_FAILED",
// "COMMAND_FAILED", "UNAVAILABLE", or "UNVERIFIED" when no line came in time).
struct Elevated {
    bool success = false;
    std::string text;
};
Elevated elevated(Action action);
Elevated elevated_with(const std::string& helper, Action action, Duration limit);

// Maps one trimmed line of the helper.
Elevated map_privileged_line(Action action, std::string_view line);

}  // namespace qv::support
