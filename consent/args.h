// QVConsent's command line: two arguments (text, accepted button title) ask consent, one
// argument ("POWER" or "PRINT") runs a privileged action, anything else is refused.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qv::consent {

enum class Job { dialog, power, print, refuse };

struct Request {
    Job job = Job::refuse;
    std::string text;    // dialog only
    std::string button;  // dialog only
};

// `args` excludes the program name.
Request parse_args(std::span<const std::string_view> args);

}  // namespace qv::consent
