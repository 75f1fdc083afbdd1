// The powercap (RAPL) energy counters of Linux: where they live, and whether a package zone with
// a counter exists. The zone folders are world-readable even where the counters themselves are
// readable by root only, so any user can tell beforehand whether a power sample can work.
// Pure file-system reads; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qv::powercap {

inline constexpr std::string_view kRoot = "/sys/class/powercap";

// Whether `root` holds a package zone ("intel-rapl:N", not a sub-zone "intel-rapl:N:M") with an
// "energy_uj" counter.
bool has_package_counter(const std::string& root = std::string(kRoot));

}  // namespace qv::powercap
