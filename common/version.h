// The version every program of the build reports with "--version" (the project's version, set by
// the build). Pure: callers on any thread.
#pragma once

#include <string_view>

namespace qv {

// "1.5.0".
std::string_view version();

// Writes "PROGRAM VERSION" and a newline on standard output when the first argument is exactly
// "--version", and says whether it was; the caller then exits with status 0.
bool print_version_if_asked(int argc, char** argv, std::string_view program);

}  // namespace qv
