// Host facts for the summary and the CUPS state, read from the platform's own sources (one
// backend file per system). Called from the agent's main thread or the window instance.
#pragma once

#include <optional>
#include <string_view>

#include "support/reports.h"

namespace qv::support::host {

// The system the customer runs, as the consent text names it ("macOS", "Linux").
std::string_view system_name();

// The consent texts of the elevated actions, naming this system's administrator prompt.
std::string_view print_text();
std::string_view power_text();

// Every value of the summary, in the order version, CPUs, memory, load, data volume, CUPS;
// nothing as soon as one of them cannot be read. Takes about a second (two load samples).
std::optional<Summary> gather();

// The print service's state.
Cups cups();

// Whether this machine has a power counter that a power sample can read (with the
// administrator's authorization); without one a power reading cannot work.
bool power_counter();

}  // namespace qv::support::host
