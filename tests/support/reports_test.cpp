// The summary's parsers, texts and answer line, the CUPS state, the power figure and the text
// helpers under them: pure functions on fixture outputs of the macOS tools and Linux sources.
#include "support/reports.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/number.h"
#include "common/utf8.h"
#include "support/scan.h"

namespace qv::support {
namespace {

// One row for parse_u64: the input and the number it must give. An empty value means the text must
// be refused.
struct U64Case {
    const char* text;
    std::optional<uint64_t> value;
};

// The whole text has to be a number: one leading plus sign is accepted, but a minus sign, a second
// plus, surrounding spaces or trailing letters refuse it. The largest 64-bit value still parses,
// and one more gives nothing instead of wrapping round to 0.
TEST(Text, UnsignedDecimal) {
    const U64Case cases[] = {
        {"0", 0},
        {"+42", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // overflow
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12a", std::nullopt},
        {"++1", std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed text
    // tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(parse_u64(c.text), c.value) << c.text;
}

// Digits may be missing on one side of the point, but an exponent needs digits both before and
// after the "e". Hexadecimal, a decimal comma and outer spaces are refused, so callers have to
// trim first.
TEST(Text, DecimalFloat) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"84.22", 84.22},
        {"100", 100.0},
        {"0", 0.0},
        {"+1.5", 1.5},
        {"-2", -2.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"2E-1", 0.2},
        {"", std::nullopt},
        {"1,5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"0x10", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {" 1", std::nullopt},
        {"nan(1)", std::nullopt},
    };
    // This compares doubles exactly, so the parser has to round to the same double as the compiler
    // does for the literal.
    for (const auto& c : cases) EXPECT_EQ(parse_f64(c.text), c.value) << c.text;
    // Infinity, an overflowing exponent and NaN come back as values, not as a refusal, so callers
    // need their own range check. NaN can't be a table row because it never compares equal to
    // itself.
    EXPECT_TRUE(std::isinf(*parse_f64("inf")));
    EXPECT_TRUE(std::isinf(*parse_f64("1e400")));
    EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
}

TEST(Text, Utf8WithReplacementAndTrim) {
    EXPECT_EQ(utf8::lossy("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literals are split because a hex escape takes every hex digit that follows: "\xFFb"
    // would be read as one escape.
    EXPECT_EQ(utf8::lossy("a\xFF"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A cut three-byte sequence is one replacement; an overlong form is one per byte.
    EXPECT_EQ(utf8::lossy("x\xE2\x82"), "x\xEF\xBF\xBD");
    EXPECT_EQ(utf8::lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // These bytes would encode a surrogate, which UTF-8 forbids. A0 cannot follow ED, so each of
    // the three bytes is replaced on its own.
    EXPECT_EQ(utf8::lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // The trim also removes the no-break space (C2 A0), not just ASCII white space.
    EXPECT_EQ(utf8::trim(" \t\r\n 12.5 \xC2\xA0\n"), "12.5");
    // CR LF counts as one line end, and the empty line in the middle is kept.
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
}

// Output of `top -l 2 -s 1 -n 0` (the process list left out): two samples.
constexpr std::string_view kTop =
    "Processes: 512 total, 3 running, 509 sleeping, 2410 threads\n"
    "2024/05/02 10:14:01\n"
    "Load Avg: 2.10, 2.05, 1.98\n"
    "CPU usage: 9.52% user, 14.28% sys, 76.19% idle\n"
    "SharedLibs: 512M resident, 98M data, 45M linkedit.\n"
    "\n"
    "Processes: 512 total, 2 running, 510 sleeping, 2408 threads\n"
    "2024/05/02 10:14:02\n"
    "Load Avg: 2.10, 2.05, 1.98\n"
    "CPU usage: 6.10% user, 9.68% sys, 84.22% idle \n"
    "SharedLibs: 512M resident, 98M data, 45M linkedit.\n"
    "Networks: packets: 1029/1M in, 998/1M out.";

// The load is in tenths of a percent, from 0 to 1000. Taking the first sample by mistake would
// give 238 here, from 76.19% idle.
TEST(Summary, CpuLoadFromTheLastTopSample) {
    EXPECT_EQ(top_load(kTop), 158u);  // (100 - 84.22) * 10 = 157.8
    struct Case {
        std::string text;
        std::optional<uint64_t> load;
    };
    // Both ends of the idle range, 0% and 100%, are accepted. Values just outside it are refused
    // rather than clamped, and the "CPU usage:" prefix is case-sensitive.
    const Case cases[] = {
        {"CPU usage: 0.0% user, 0.0% sys, 100% idle", 0},
        {"CPU usage: 50% user, 50% sys, 0% idle", 1000},
        {"CPU usage: 1% user, 1% sys, 97.75% idle", 23},  // 22.5 rounds away from zero
        {"CPU usage: 1% user, 1% sys, 97.76% idle", 22},  // 22.4
        {"CPU usage: 1% user\r\nCPU usage: 2.5% user, 2.5% sys, 95% idle\r\n", 50},
        // Only the last such line counts, even when it cannot be read.
        {"CPU usage: 1% user, 1% sys, 98% idle\nCPU usage: 1% user, 1% sys, 98 idle", {}},
        {"CPU usage: 1% user, 1% sys, x% idle", {}},
        {"CPU usage: 1% user, 1% sys, 100.5% idle", {}},
        {"CPU usage: 1% user, 1% sys, -1% idle", {}},
        {"CPU usage:", {}},
        {"cpu usage: 1% user, 1% sys, 98% idle", {}},
        {"Load Avg: 1.0", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(top_load(c.text), c.load) << c.text;
}

// A version has 1 to 24 bytes, and letters and spaces are refused. It becomes one word of the
// space-separated answer line, where a space inside it would shift the fields after it.
TEST(Summary, Version) {
    EXPECT_EQ(parse_version("14.4.1"), "14.4.1");
    EXPECT_EQ(parse_version("123456789012345678901234"), "123456789012345678901234");
    EXPECT_EQ(parse_version("1234567890123456789012345"), std::nullopt);  // 25 bytes
    EXPECT_EQ(parse_version("14.4 beta"), std::nullopt);
    EXPECT_EQ(parse_version("14.5a"), std::nullopt);
    EXPECT_EQ(parse_version(""), std::nullopt);
}

// Size and free space are the second and fourth words of the last line, so the different headers
// and extra columns of the two systems don't matter.
TEST(Summary, DataVolumeFromDf) {
    constexpr std::string_view mac =
        "Filesystem   1024-blocks      Used Available Capacity iused ifree %iused  Mounted on\n"
        "/dev/disk3s5   482797652 301475176 152012336    67% 2043213 1520123360    0%   "
        "/System/Volumes/Data";
    auto disk = df_disk(mac);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->size_mib, 482797652u / 1024);
    EXPECT_EQ(disk->free_mib, 152012336u / 1024);

    constexpr std::string_view linux =
        "Filesystem     1K-blocks     Used Available Use% Mounted on\n"
        "/dev/vda1      263174212 91234560 158503716  37% /";
    disk = df_disk(linux);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->size_mib, 257006u);
    // 158503716 / 1024 is about 154788.8: the division drops the fraction instead of rounding up.
    EXPECT_EQ(disk->free_mib, 154788u);

    EXPECT_FALSE(df_disk("/dev/x 1024 512"));          // no fourth word
    EXPECT_FALSE(df_disk("/dev/x 1024 512 -3 1% /"));  // negative free space
    EXPECT_FALSE(
        df_disk("/dev/x 1024 512 100 1% /\n"
                "Filesystem 1K-blocks Used Available"));  // last line is a header
}

// The first state line decides. In the first fixture the nested "not running" of the endpoint
// comes later and must not override the service's own state; likewise "waiting" gives unknown
// although "running" follows.
TEST(Summary, CupsStateFromLaunchctl) {
    constexpr std::string_view running =
        "system/org.cups.cupsd = {\n"
        "\tactive count = 1\n"
        "\tpath = /System/Library/LaunchDaemons/org.cups.cupsd.plist\n"
        "\tstate = running\r\n"
        "\tendpoints = {\n"
        "\t\t\"/private/var/run/cupsd\" = {\n"
        "\t\t\tstate = not running\n";
    struct Case {
        std::string_view text;
        Cups code;
        std::string_view shown;
    };
    const Case cases[] = {
        {running, Cups::running, "attivo"},
        {"system/org.cups.cupsd = {\n\tstate = not running\n}", Cups::on_demand,
         "inattivo su richiesta"},
        {"\tstate = waiting\n\tstate = running", Cups::unknown, "non determinato"},
        {"state = \nstate = running", Cups::running,
         "attivo"},  // trimmed to 7 bytes: not a state line
        {"program = cupsd", Cups::unknown, "non determinato"},
        {"", Cups::unknown, "non determinato"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launchctl_cups(c.text), c.code) << c.text;
        EXPECT_EQ(cups_text(launchctl_cups(c.text)), c.shown);
    }
}

TEST(Summary, ConsentTextAndAnswerLine) {
    // The values follow the member order of Summary, with free space before total size, the
    // reverse of the df columns. Reordering members there would silently change what these lines
    // mean.
    Summary s{"14.4.1", 10, 158, 16384, 148449, 471482, Cups::on_demand};
    EXPECT_EQ(summary_text("macOS", s),
              "macOS 14.4.1 \u00B7 10 CPU logiche \u00B7 CPU 15.8% \u00B7 RAM totale 16384 MiB "
              "\u00B7 volume dati libero 148449 su 471482 MiB \u00B7 CUPS inattivo su richiesta");
    // The answer line carries the raw load, 158, where the dialog text shows 15.8%, and a number
    // for the CUPS state. It has eight words and no line feed.
    EXPECT_EQ(summary_answer(s), "SUMMARY 14.4.1 10 158 16384 148449 471482 2");

    // The low end: a load of 0 still shows its decimal, and zero free space is a valid figure.
    Summary idle{"12", 4, 0, 7936, 0, 1, Cups::unknown};
    EXPECT_EQ(summary_text("Linux", idle),
              "Linux 12 \u00B7 4 CPU logiche \u00B7 CPU 0.0% \u00B7 RAM totale 7936 MiB \u00B7 "
              "volume dati libero 0 su 1 MiB \u00B7 CUPS non determinato");
    EXPECT_EQ(summary_answer(idle), "SUMMARY 12 4 0 7936 0 1 0");
    Summary full{"12", 4, 1000, 1, 1, 1, Cups::running};
    EXPECT_NE(summary_text("Linux", full).find("CPU 100.0% \u00B7 "), std::string::npos);
    EXPECT_NE(summary_text("Linux", full).find("CUPS attivo"), std::string::npos);
}

// Only VERSION_ID counts, with double, single or no quotes. Without that key the result is empty,
// even if PRETTY_NAME holds some text.
TEST(LinuxSources, OsReleaseVersion) {
    EXPECT_EQ(os_release_version("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                 "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"),
              "12");
    EXPECT_EQ(os_release_version("NAME=Ubuntu\nVERSION_ID='22.04'\n"), "22.04");
    EXPECT_EQ(os_release_version("VERSION_ID=3.19.1"), "3.19.1");
    EXPECT_EQ(os_release_version("PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\nID=debian\n"),
              std::nullopt);
    // A version with letters is taken from the file but refused by the summary.
    EXPECT_EQ(parse_version(*os_release_version("VERSION_ID=\"2024.1-rolling\"")), std::nullopt);
}

TEST(LinuxSources, MemoryAndCpuSamples) {
    // 24565160 / 1024 is about 23989.4, rounded down to whole MiB. Units other than kB are refused
    // below.
    EXPECT_EQ(meminfo_total_mib("MemTotal:       24565160 kB\nMemFree:  1 kB\n"), 23989u);
    EXPECT_EQ(meminfo_total_mib("MemFree:  1 kB\n"), std::nullopt);
    EXPECT_EQ(meminfo_total_mib("MemTotal: 12 MB\n"), std::nullopt);

    constexpr std::string_view a =
        "cpu  1000 0 500 8000 500 0 0 0 0 0\ncpu0 500 0 250 4000 250 0 0 0 0 0\nintr 1 2 3\n";
    // The first eight columns add up to 11000 and idle plus waiting to 9300. Adding the guest
    // column, 100, would count that time twice and bring the idle share down to about 73%.
    constexpr std::string_view b = "cpu  1100 0 550 8780 520 0 0 50 100 0\n";
    auto first = proc_stat_times(a);
    auto second = proc_stat_times(b);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->idle, 8500u);
    EXPECT_EQ(first->total, 10000u);
    // 1000 ticks passed (guest time is inside user), 800 of them idle or waiting.
    auto idle = idle_percent(*first, *second);
    ASSERT_TRUE(idle);
    EXPECT_DOUBLE_EQ(*idle, 80.0);
    // 20% busy is 200, the same tenths of a percent that top_load returns.
    EXPECT_EQ(load_from_idle(*idle), 200u);
    // Two equal samples would mean dividing by zero ticks, so there is no result.
    EXPECT_FALSE(idle_percent(*first, *first));  // no time passed
    // Only the combined "cpu" line is read, not that of a single core; one unreadable field
    // refuses the whole line.
    EXPECT_FALSE(proc_stat_times("cpu0 1 2 3 4\n"));
    EXPECT_FALSE(proc_stat_times("cpu  1 2 x 4 5\n"));
}

// Only statuses 0 and 3 have a meaning here; other results must stay unknown rather than pass for
// an inactive service.
TEST(LinuxSources, CupsFromServiceStatus) {
    EXPECT_EQ(service_cups(0), Cups::running);
    EXPECT_EQ(service_cups(3), Cups::on_demand);
    EXPECT_EQ(service_cups(1), Cups::unknown);
    EXPECT_EQ(service_cups(4), Cups::unknown);
    EXPECT_EQ(service_cups(std::nullopt), Cups::unknown);  // the command is missing
}

// The result is whole milliwatts, rounded to nearest, with 1000000 still in range. Lines with
// another prefix are passed over, and a lone carriage return also ends a line. "nan" parses as a
// number and is skipped like an out-of-range value, whereas "many" doesn't parse and ends the
// search.
TEST(Power, Watts) {
    struct Case {
        std::string_view text;
        std::optional<uint64_t> mw;
    };
    const Case cases[] = {
        {"CPU Power: 1234.5 mW", 1235},
        {"CPU Power: 0 mW", 0},
        {"CPU Power: 1000000 mW", 1000000},
        {"  CPU Power:   17mW  ", 17},
        {"CPU Power: 1234", std::nullopt},
        {"CPU Power: 12 W", std::nullopt},
        // Out of range is skipped and the search goes on; a line without "mW" stops it.
        {"CPU Power: 2000000 mW\nCPU Power: 42 mW", 42},
        {"CPU Power: -1 mW\rCPU Power: 7.49 mW", 7},
        {"CPU Power: 1234\nCPU Power: 42 mW", std::nullopt},
        {"CPU Power: many mW\nCPU Power: 42 mW", std::nullopt},
        {"CPU Power: nan mW\nCPU Power: 3 mW", 3},
        {"**** Processor usage ****\nE-Cluster Power: 30 mW\nCPU Power: 512 mW\nGPU Power: 1 mW",
         512},
        {"GPU Power: 10 mW", std::nullopt},
        {"CPU Power:", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(watts(c.text), c.mw) << c.text;
}

}  // namespace
}  // namespace qv::support
