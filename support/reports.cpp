/*
 * Turns the text output of system tools into numbers and states, and those into the texts and the
 * answer line of the summary. Each parser picks out one line or field and gives nothing, or the
 * unknown state, when the form is not the expected one. Load readings from both systems meet in
 * load_from_idle, which fixes the unit at tenths of a percent. The text builders take a filled
 * Summary and do no checks of their own, so its values must already have passed the parsers.
 */
#include "support/reports.h"

#include <cmath>

#include "common/number.h"
#include "common/os_release.h"
#include "common/utf8.h"
#include "common/words.h"
#include "support/scan.h"
#include "support/texts.h"

namespace qv::support {

std::string_view cups_text(Cups state) {
    switch (state) {
        case Cups::running:
            return tr(kCupsRunning);
        case Cups::on_demand:
            return tr(kCupsOnDemand);
        case Cups::unknown:
            break;
    }
    // Reached for unknown and also for a value outside the enumerators, so there is a text in
    // every case.
    return tr(kCupsUnknown);
}

std::string summary_text(std::string_view system, const Summary& s) {
    const std::string_view dot = " \u00B7 ";
    std::string t;
    t.append(system).append(" ").append(s.version);
    t.append(dot).append(std::to_string(s.cpus)).append(tr(" CPU logiche"));
    // The load is in tenths of a percent: 237 is written as "23.7%" by division and remainder,
    // without floating point.
    t.append(dot).append("CPU ").append(std::to_string(s.load / 10)).append(".");
    t.append(std::to_string(s.load % 10)).append("%");
    t.append(dot).append(tr("RAM totale ")).append(std::to_string(s.ram_mib)).append(" MiB");
    t.append(dot).append(tr("volume dati libero ")).append(std::to_string(s.free_mib));
    t.append(tr(" su ")).append(std::to_string(s.size_mib)).append(" MiB");
    t.append(dot).append("CUPS ").append(cups_text(s.cups));
    return t;
}

std::string summary_consent_text(std::string_view system, const Summary& s) {
    std::string t(tr(kSummaryLead));
    t.append("\n").append(summary_text(system, s)).append("\n\n").append(tr(kSummaryQuestion));
    return t;
}

std::string summary_answer(const Summary& s) {
    std::string a(kSummary);
    // The fields are separated by single spaces and have no labels, so their order is the format.
    // The load goes out as raw tenths and the CUPS state as its numeric code.
    for (const std::string& field :
         {s.version, std::to_string(s.cpus), std::to_string(s.load), std::to_string(s.ram_mib),
          std::to_string(s.free_mib), std::to_string(s.size_mib),
          std::to_string(static_cast<unsigned>(s.cups))}) {
        a.append(" ").append(field);
    }
    return a;
}

std::optional<std::string> parse_version(std::string_view text) {
    // An empty version would leave an empty field in the answer line; it counts as unreadable.
    if (text.empty() || text.size() > 24) return std::nullopt;
    // Shutting out spaces and line feeds keeps the version a single field of the answer line.
    // Where the points stand is not checked: "24.04" passes, and so does "1..2".
    for (char c : text) {
        if (!(c >= '0' && c <= '9') && c != '.') return std::nullopt;
    }
    return std::string(text);
}

std::optional<uint64_t> load_from_idle(double idle) {
    // Written as a negated range test so that NaN, which parse_f64 can return, is refused too; it
    // would pass a test for "below 0 or above 100".
    if (!(idle >= 0.0 && idle <= 100.0)) return std::nullopt;
    // An idle figure of 76.34 gives 236.6, which rounds to 237.
    return round_half_away((100.0 - idle) * 10.0);
}

std::optional<uint64_t> top_load(std::string_view output) {
    auto lines = split_lines(output);
    // Searching from the end finds the latest sample first.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        if (line.size() < 10 || !line.starts_with("CPU usage:")) continue;
        // Only the last such line counts: its second-to-last word is the idle figure.
        auto words = split_words(line);
        if (words.size() < 2) return std::nullopt;
        // In "CPU usage: 5.0% user, 10.0% sys, 85.0% idle" this is "85.0%", which becomes a load
        // of 150.
        std::string_view idle = words[words.size() - 2];
        if (!idle.ends_with("%")) return std::nullopt;
        auto value = parse_f64(idle.substr(0, idle.size() - 1));
        if (!value) return std::nullopt;
        return load_from_idle(*value);
    }
    return std::nullopt;
}

std::optional<Disk> df_disk(std::string_view output) {
    auto lines = split_lines(output);
    // split_lines returns at least one line even for empty text, so back() is valid; an empty line
    // then fails the word count.
    auto words = split_words(lines.back());
    if (words.size() < 4) return std::nullopt;
    auto size = parse_u64(words[1]);
    auto free = parse_u64(words[3]);
    if (!size || !free) return std::nullopt;
    // Whole MiB only, the remainder is dropped: 1048576 KiB gives 1024, and 2047 KiB gives 1.
    return Disk{*size / 1024, *free / 1024};
}

Cups launchctl_cups(std::string_view output) {
    for (std::string_view raw : split_lines(output)) {
        std::string_view line = utf8::trim(raw);
        if (line.size() <= 7 || !line.starts_with("state = ")) continue;
        if (line == "state = running") return Cups::running;
        if (line == "state = not running") return Cups::on_demand;
        // The first state line decides, even with a value not known here; later ones are not
        // looked at.
        return Cups::unknown;
    }
    return Cups::unknown;
}

std::optional<std::string> os_release_version(std::string_view text) {
    return qv::os_release::field(text, "VERSION_ID");
}

std::optional<uint64_t> meminfo_total_mib(std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        if (!line.starts_with("MemTotal:")) continue;
        // 9 is the length of "MemTotal:". From "MemTotal: 16384000 kB" the two words "16384000"
        // and "kB" remain, giving 16000 MiB.
        auto words = split_words(line.substr(9));
        if (words.size() != 2 || words[1] != "kB") return std::nullopt;
        auto kib = parse_u64(words[0]);
        if (!kib) return std::nullopt;
        return *kib / 1024;
    }
    return std::nullopt;
}

std::optional<CpuTimes> proc_stat_times(std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        auto words = split_words(line);
        // Comparing the whole word skips the per-processor lines "cpu0", "cpu1" and so on, which a
        // prefix test would match.
        if (words.empty() || words[0] != "cpu") continue;
        // user nice system idle iowait irq softirq steal [guest guest_nice]; guest time is
        // already counted in user and nice.
        if (words.size() < 5) return std::nullopt;
        // Counters absent from a shorter line stay zero; user, nice, system and idle must be
        // there.
        uint64_t v[8] = {};
        for (size_t i = 0; i < 8 && i + 1 < words.size(); ++i) {
            auto n = parse_u64(words[i + 1]);
            if (!n) return std::nullopt;
            v[i] = *n;
        }
        CpuTimes t;
        // Time waiting for I/O counts as idle. "cpu 10 0 5 80 5 0 0 0" gives idle 85 and total
        // 100.
        t.idle = v[3] + v[4];
        for (uint64_t x : v) t.total += x;
        return t;
    }
    return std::nullopt;
}

std::optional<double> idle_percent(const CpuTimes& first, const CpuTimes& second) {
    // Needed before the unsigned subtractions, which would wrap around if a counter went back; a
    // strictly larger total also rules out division by zero.
    if (second.total <= first.total || second.idle < first.idle) return std::nullopt;
    uint64_t total = second.total - first.total;
    uint64_t idle = second.idle - first.idle;
    // Possible when a busy counter fell between the samples; the result would exceed 100.
    if (idle > total) return std::nullopt;
    return 100.0 * static_cast<double>(idle) / static_cast<double>(total);
}

Cups service_cups(std::optional<int> status) {
    // An empty optional compares unequal to any number, so a command that could not be run falls
    // through to unknown.
    if (status == 0) return Cups::running;
    if (status == 3) return Cups::on_demand;
    return Cups::unknown;
}

std::optional<uint64_t> watts(std::string_view text) {
    size_t start = 0;
    // `start` ends up one past the size after the last line, which stops the loop; empty text
    // still gets one pass.
    while (start <= text.size()) {
        // CR and LF each end a line, so CRLF yields an extra empty line, which the prefix test
        // skips.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = utf8::trim(text.substr(start, end - start));
        start = end + 1;
        if (line.size() < 10 || !line.starts_with("CPU Power:")) continue;
        std::string_view rest = utf8::trim(line.substr(10));
        if (!rest.ends_with("mW")) return std::nullopt;
        // "CPU Power: 1234 mW" has become "1234 mW" and now "1234".
        auto value = parse_f64(utf8::trim(rest.substr(0, rest.size() - 2)));
        if (!value) return std::nullopt;
        // A readable figure outside the range, infinity and NaN included, moves the search on to
        // the next line, whereas a malformed one above ends it with nothing.
        if (*value >= 0.0 && *value <= 1000000.0) return round_half_away(*value);
    }
    return std::nullopt;
}

}  // namespace qv::support
