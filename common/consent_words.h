// The one line the consent dialog (QVConsent) answers the host agent (QVSupport) with: the
// customer approved, refused, or let the dialog's time run out. Any other line, or none, is a
// refusal. Constants only.
#pragma once

#include <string_view>

namespace qv::consent_words {

inline constexpr std::string_view kYes = "yes";
inline constexpr std::string_view kNo = "no";
inline constexpr std::string_view kTimedOut = "timeout";

}  // namespace qv::consent_words
