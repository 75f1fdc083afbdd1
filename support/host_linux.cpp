// Linux sources: /etc/os-release, sysconf, /proc/stat sampled twice, /proc/meminfo, `df -k /`
// and `service cups status`.
#include <unistd.h>

#include <thread>

#include "common/file.h"
#include "common/os_release.h"
#include "common/powercap.h"
#include "support/host.h"
#include "support/run.h"
#include "support/texts.h"

namespace qv::support::host {
namespace {

using qv::read_file;

std::optional<CpuTimes> sample_cpu() {
    auto text = read_file("/proc/stat");
    if (!text) return std::nullopt;
    // The counters are totals since boot, so one sample says nothing about the present load;
    // gather() works from the difference of two.
    return proc_stat_times(*text);
}

}  // namespace

// pkexec asks through polkit's agent for the administrator's password.
std::string_view print_text() {
    return tr(kPrintTextLinux);
}

std::string_view power_text() {
    return tr(kPowerTextLinux);
}

std::string_view system_name() {
    return "Linux";
}

// The cheap reads come before the one-second pause, so a failure in them returns at once.
std::optional<Summary> gather() {
    Summary s;

    auto release = qv::os_release::text();
    if (!release) return std::nullopt;
    auto version_id = os_release_version(*release);
    if (!version_id) return std::nullopt;
    auto version = parse_version(*version_id);
    if (!version) return std::nullopt;
    s.version = *version;

    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf reports failure as -1, which the unsigned cast below would turn into a huge count.
    if (cpus <= 0) return std::nullopt;
    s.cpus = static_cast<uint64_t>(cpus);

    auto meminfo = read_file("/proc/meminfo");
    if (!meminfo) return std::nullopt;
    auto ram = meminfo_total_mib(*meminfo);
    if (!ram) return std::nullopt;
    s.ram_mib = *ram;

    auto first = sample_cpu();
    if (!first) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto second = sample_cpu();
    if (!second) return std::nullopt;
    // If 400 ticks passed between the samples and 300 of them were idle, this gives 75.0, and
    // load_from_idle makes it 250, meaning 25.0%.
    auto idle = idle_percent(*first, *second);
    if (!idle) return std::nullopt;
    auto load = load_from_idle(*idle);
    if (!load) return std::nullopt;
    s.load = *load;

    auto df = run("/bin/df", {"-k", "/"});
    if (!df) return std::nullopt;
    // run() has trimmed the output, so its last line is the row for "/" and not the empty piece
    // after a final line feed.
    auto disk = df_disk(*df);
    if (!disk) return std::nullopt;
    s.size_mib = disk->size_mib;
    s.free_mib = disk->free_mib;

    // An unreadable print service is a valid value (unknown) and does not void the summary.
    s.cups = cups();
    return s;
}

Cups cups() {
    return service_cups(exit_status("/usr/sbin/service", {"cups", "status"}));
}

bool power_counter() {
    return powercap::has_package_counter();
}

}  // namespace qv::support::host
