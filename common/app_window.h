// The desktop app's program name, which is also the name of its windows' X11 class: the viewer
// looks for the window of that class to keep clear of it. Constants only.
#pragma once

namespace qv {

inline constexpr const char* kAppProgram = "quorvane";

}  // namespace qv
