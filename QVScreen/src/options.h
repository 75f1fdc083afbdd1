// The helper's start-up options, read once from the argument list by the main thread.
#pragma once

#include <span>
#include <string_view>

namespace qv::screen_helper {

struct Options {
    bool host = false;     // "host" anywhere in the list: the customer's capture side
    bool control = false;  // "manual" anywhere in the list: input is allowed
    bool video = false;    // "h264" anywhere in the list: the desktop travels as H.264 video
    // "clipboard" anywhere in the list: a control consent asks about the clipboard too
    bool clipboard = false;
};

// Only "host", "manual", "h264" and "clipboard" are looked at; every other argument ("viewer",
// "view", …) is ignored.
Options parse_options(std::span<const std::string_view> args);

}  // namespace qv::screen_helper
