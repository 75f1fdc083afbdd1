/*
 * Turns the kernel's text under /proc into one ProcessStats. read_process_stats gathers the files
 * and sysconf values and passes them to parse_proc_stat, which does the arithmetic without
 * touching the system; descriptor count and limit are added afterwards. An unreadable file or
 * malformed stat line gives nothing, while a missing boot time, listing or limit lets the rest
 * through.
 */
#include "relay/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "common/file.h"

namespace relay {
namespace {

// The whole text must be decimal digits: empty text, a sign, trailing characters or overflow give
// nothing.
std::optional<double> number(std::string_view text) {
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<double>(v);
}

}  // namespace

std::optional<ProcessStats> parse_proc_stat(std::string_view stat, double boot_time,
                                            long ticks_per_second, long page_size) {
    // "pid (comm) state ppid …": the command may hold blanks and parentheses, so fields are
    // counted from the last ")". Field 3 (state) is the first after it.
    size_t close = stat.rfind(')');
    if (close == std::string_view::npos || ticks_per_second <= 0 || page_size <= 0) {
        return std::nullopt;
    }
    std::vector<std::string_view> fields;
    std::string_view rest = stat.substr(close + 1);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Field n of proc(5) is fields[n - 3].
    auto field = [&](size_t n) -> std::optional<double> {
        if (n - 3 >= fields.size()) return std::nullopt;
        return number(fields[n - 3]);
    };
    auto utime = field(14), stime = field(15), start = field(22), vsize = field(23),
         rss = field(24);
    if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
    ProcessStats p;
    double ticks = static_cast<double>(ticks_per_second);
    p.cpu_seconds = (*utime + *stime) / ticks;
    // The start is in ticks after boot: 5000 ticks at 100 a second is 50 s after boot_time.
    p.start_time = boot_time + *start / ticks;
    p.virtual_bytes = static_cast<uint64_t>(*vsize);
    // Resident size comes in pages, unlike the virtual size: 3 pages of 4096 are 12288 bytes.
    p.resident_bytes = static_cast<uint64_t>(*rss) * static_cast<uint64_t>(page_size);
    return p;
}

std::optional<ProcessStats> read_process_stats() {
    auto stat = qv::read_file("/proc/self/stat");
    auto system = qv::read_file("/proc/stat");
    if (!stat || !system) return std::nullopt;
    double boot_time = 0;
    // The leading newline ties the match to the start of a line; 7 is the length of the searched
    // text. Without btime, start_time counts from boot.
    if (size_t at = system->find("\nbtime "); at != std::string::npos) {
        std::string_view v(*system);
        v = v.substr(at + 7);
        boot_time = number(v.substr(0, v.find('\n'))).value_or(0);
    }
    auto p = parse_proc_stat(*stat, boot_time, ::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE));
    if (!p) return std::nullopt;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        // Names beginning with a dot are the directory's own entries, not descriptors.
        uint64_t n = 0;
        while (dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
        ::closedir(dir);
        p->open_fds = n > 0 ? n - 1 : 0;  // not counting the listing's own
    }
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        p->max_fds = rl.rlim_cur;
    }
    return p;
}

}  // namespace relay
