// How the picker names a monitor for the customer: the output's name where the display server
// gives a readable one (a connector such as "HDMI-1" or "eDP-1"), else "Monitor N" by its place in
// the list, with its size after a middle dot. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::screen_helper {

// True for a connector's name: letters first, then letters, digits and dashes, with a digit in
// it, at most 24 characters. Names made up by a server ("screen") or a user ("LEFT") are not.
bool readable_monitor_name(std::string_view name);

// "HDMI-1 · 1920 × 1080", or "Monitor 2 · 1920 × 1080" for the second of the list (`index` 1).
std::string monitor_label(std::string_view name, size_t index, int width, int height);

}  // namespace qv::screen_helper
