/*
 * Picks the word by errno value, but only for system-category errors; the same number in another
 * category, even generic_category, gives kOtherFailure.
 */
#include "common/status_codes.h"

#include <cerrno>

namespace qv::codes {

std::string_view start_failure_word(const std::error_code& error) {
    if (error.category() != std::system_category()) return kOtherFailure;
    switch (error.value()) {
        case EADDRINUSE:
            return kPortsBusy;
        case ENOSPC:
        case EDQUOT:
            return kNoSpace;
        default:
            return kOtherFailure;
    }
}

}  // namespace qv::codes
