/*
 * Sets a flag for each known word by exact comparison; order and repeats make no difference, as
 * nothing clears one.
 */
#include "QVScreen/src/options.h"

namespace qv::screen_helper {

Options parse_options(std::span<const std::string_view> args) {
    Options o;
    for (auto a : args) {
        if (a == "host") o.host = true;
        if (a == "manual") o.control = true;
        if (a == "h264") o.video = true;
        if (a == "clipboard") o.clipboard = true;
    }
    return o;
}

}  // namespace qv::screen_helper
