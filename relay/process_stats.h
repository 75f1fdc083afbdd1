// The relay process as the kernel reports it, for the metrics' process_* families: CPU time,
// start time, memory, descriptors. The parser is pure; the reader opens files under /proc. Any
// thread.
#pragma once

#include <optional>
#include <string_view>

#include "relay/session_log.h"

namespace relay {

// Fields of /proc/self/stat (`stat`), with the boot time in seconds since the epoch (btime of
// /proc/stat), clock ticks per second and the page size; nothing when `stat` is not of that form.
std::optional<ProcessStats> parse_proc_stat(std::string_view stat, double boot_time,
                                            long ticks_per_second, long page_size);

// This process now: /proc/self/stat, /proc/stat, the entries of /proc/self/fd and the open-file
// limit; nothing without /proc.
std::optional<ProcessStats> read_process_stats();

}  // namespace relay
