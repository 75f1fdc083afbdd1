/*
 * Sorts the command line by argument count into a Request, which stays Job::refuse unless a known
 * form matches exactly.
 */
#include "consent/args.h"

#include <algorithm>

#include "consent/texts.h"

namespace qv::consent {

Request parse_args(std::span<const std::string_view> args) {
    Request r;
    if (args.size() == 2) {
        // A title not in kApproveTitles leaves the job refused and both strings empty.
        if (std::find(kApproveTitles.begin(), kApproveTitles.end(), args[1]) !=
            kApproveTitles.end()) {
            r.job = Job::dialog;
            r.text = std::string(args[0]);
            r.button = std::string(args[1]);
        }
    } else if (args.size() == 1) {
        if (args[0] == kPower) r.job = Job::power;
        if (args[0] == kPrint) r.job = Job::print;
    }
    return r;
}

}  // namespace qv::consent
