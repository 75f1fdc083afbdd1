// The system summary and the readings it is made of: parsers of the tools' outputs (the macOS
// tools and the Linux sources), the summary's consent text and answer line, the CUPS state and
// the CPU power figure. Pure functions over text; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::support {

// CUPS state codes.
enum class Cups : unsigned { unknown = 0, running = 1, on_demand = 2 };
std::string_view cups_text(Cups state);

struct Summary {
    std::string version;    // digits and "." only, 1 to 24 bytes
    uint64_t cpus = 0;      // logical CPUs
    uint64_t load = 0;      // CPU load in tenths of a percent, 0..1000
    uint64_t ram_mib = 0;   // total memory
    uint64_t free_mib = 0;  // data volume free space
    uint64_t size_mib = 0;  // data volume size
    Cups cups = Cups::unknown;
};

// The consent text the customer sees, naming the system ("macOS", "Linux") the data comes from.
std::string summary_text(std::string_view system, const Summary& s);
// What the customer's consent dialog asks: who wants the summary, its facts, and the question.
std::string summary_consent_text(std::string_view system, const Summary& s);
// The answer line "SUMMARY {V} {N} {L} {R} {F} {T} {C}".
std::string summary_answer(const Summary& s);

// A version text as the summary accepts it: at most 24 bytes of ASCII digits and ".".
std::optional<std::string> parse_version(std::string_view text);
// Load in tenths of a percent from an idle percentage in [0, 100]: (100 - idle) * 10, rounded.
std::optional<uint64_t> load_from_idle(double idle);

// --- macOS tool outputs (already trimmed by the command runner) ---

// `top -l 2 -s 1 -n 0`: the idle figure of the last "CPU usage:" line, as a load.
std::optional<uint64_t> top_load(std::string_view output);
struct Disk {
    uint64_t size_mib = 0;
    uint64_t free_mib = 0;
};
// `df -k PATH`: second (size) and fourth (free) column of the last line, KiB to MiB.
std::optional<Disk> df_disk(std::string_view output);
// `launchctl print system/org.cups.cupsd`: the first "state = " line.
Cups launchctl_cups(std::string_view output);

// --- Linux sources ---

// VERSION_ID of an os-release file (quotes removed); nothing when absent.
std::optional<std::string> os_release_version(std::string_view text);
// Total memory of /proc/meminfo ("MemTotal: N kB") in MiB.
std::optional<uint64_t> meminfo_total_mib(std::string_view text);

// The aggregate "cpu" line of /proc/stat.
struct CpuTimes {
    uint64_t idle = 0;   // idle + iowait
    uint64_t total = 0;  // user + nice + system + idle + iowait + irq + softirq + steal
};
std::optional<CpuTimes> proc_stat_times(std::string_view text);
// Idle percentage between two samples; nothing when no time passed or a counter went back.
std::optional<double> idle_percent(const CpuTimes& first, const CpuTimes& second);

// `service cups status` exit status: 0 running, 3 installed but stopped, else unknown;
// nothing (the command could not be run) is unknown too.
Cups service_cups(std::optional<int> status);

// --- CPU power ---

// Milliwatts from the first usable "CPU Power: N mW" line.
std::optional<uint64_t> watts(std::string_view text);

}  // namespace qv::support
