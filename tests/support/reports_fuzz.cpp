// Fuzz target: the parsers of tool outputs and helper lines (top, df, launchctl, os-release,
// meminfo, /proc/stat, the power figure) and the UTF-8 decoding in front of them. Checks the
// invariants that callers rely on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/number.h"
#include "common/utf8.h"
#include "consent/privileged.h"
#include "support/reports.h"
#include "support/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::support;
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string text = qv::utf8::lossy(raw);
    if (!qv::utf8::valid(text)) __builtin_trap();
    std::string_view t = qv::utf8::trim(text);

    if (auto load = top_load(t); load && *load > 1000) __builtin_trap();
    if (auto disk = df_disk(t); disk) (void)disk->free_mib;
    if (static_cast<unsigned>(launchctl_cups(t)) > 2) __builtin_trap();
    if (auto v = os_release_version(t); v) (void)parse_version(*v);
    (void)meminfo_total_mib(t);
    if (auto times = proc_stat_times(t); times) {
        if (times->idle > times->total) __builtin_trap();
    }
    if (auto mw = watts(t); mw && *mw > 1000000) __builtin_trap();
    std::string line = qv::consent::power_line(raw);
    if (line != "UNAVAILABLE" && line.rfind("CPU Power:", 0) != 0) __builtin_trap();
    (void)parse_f64(raw);
    (void)qv::parse_u64(raw);
    return 0;
}
