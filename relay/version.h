// The relay's version, the product's own (from the build), for --version and the metrics' build
// information. Any thread.
#pragma once

namespace relay {

inline constexpr const char* kVersion = QV_RELAY_VERSION;

}  // namespace relay
