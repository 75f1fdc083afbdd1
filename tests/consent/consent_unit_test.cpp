// QVConsent's pure parts: the command line, the fixed privileged argument vectors, the mapping
// of pkexec's outcome, the power sample's output handling, and the power script itself run
// (without privileges) on fixture powercap trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/child.h"
#include "consent/args.h"
#include "consent/dialog.h"
#include "consent/privileged.h"

namespace qv::consent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Args, JobsByArgumentCountAndTitle) {
    struct Case {
        std::vector<std::string_view> args;
        Job job;
    };
    const Case cases[] = {
        {{"Testo", "Condividi"}, Job::dialog},
        {{"Testo", "Misura"}, Job::dialog},
        {{"Testo", "Avvia CUPS"}, Job::dialog},
        {{"Testo", "Accetta"}, Job::dialog},
        {{"", "Misura"}, Job::dialog},
        {{"Testo", "Condividi "}, Job::refuse},  // a trailing blank
        {{"Testo", "condividi"}, Job::refuse},
        {{"Testo", "Rifiuta"}, Job::refuse},
        {{"Testo", "OK"}, Job::refuse},
        {{"POWER"}, Job::power},
        {{"PRINT"}, Job::print},
        {{"power"}, Job::refuse},
        {{"PRINT "}, Job::refuse},
        {{"Condividi"}, Job::refuse},
        {{}, Job::refuse},
        {{"POWER", "PRINT", "Misura"}, Job::refuse},
    };
    for (const auto& c : cases) {
        Request r = parse_args(c.args);
        EXPECT_EQ(r.job, c.job) << (c.args.empty() ? "" : c.args.back());
        if (r.job == Job::dialog) {
            EXPECT_EQ(r.text, c.args[0]);
            EXPECT_EQ(r.button, c.args[1]);
        }
    }
}

TEST(Privileged, FixedArgumentVectorsOfSystemPrograms) {
    EXPECT_EQ(privileged_argv(Privileged::print),
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/sbin/service", "cups", "start"}));
    auto power = privileged_argv(Privileged::power);
    ASSERT_EQ(power.size(), 6u);
    EXPECT_EQ(power[0], "/usr/bin/pkexec");
    EXPECT_EQ(power[1], "/bin/sh");
    EXPECT_EQ(power[2], "-c");
    EXPECT_EQ(power[3], kPowerScript);
    EXPECT_EQ(power[5], "/sys/class/powercap");
}

TEST(Privileged, OutcomeFromStatusAndOutput) {
    struct Case {
        Privileged action;
        std::optional<int> status;
        std::string_view output;
        std::string result;
    };
    const Case cases[] = {
        {Privileged::print, 0, "", "OK"},
        {Privileged::print, 0, "Starting Common Unix Printing System: cupsd.\n", "OK"},
        {Privileged::print, 126, "", "DENIED"},
        {Privileged::power, 126, "CPU Power: 5 mW\n", "DENIED"},
        {Privileged::print, 127, "", "AUTH_FAILED"},
        {Privileged::print, 1, "", "COMMAND_FAILED"},
        {Privileged::power, 128 + 9, "", "COMMAND_FAILED"},
        {Privileged::print, std::nullopt, "", "COMMAND_FAILED"},  // pkexec missing
        {Privileged::power, 0, "CPU Power: 5 mW\n", "CPU Power: 5 mW"},
        {Privileged::power, 0, "", "UNAVAILABLE"},  // no counter on this machine
        {Privileged::power, 0, "GPU Power: 1 mW\n", "UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(privileged_result(c.action, c.status, c.output), c.result) << c.output;
    }
}

TEST(Privileged, PowerLineIsTheFirstCpuPowerLine) {
    struct Case {
        std::string_view output;
        std::string line;
    };
    const Case cases[] = {
        {"CPU Power: 812 mW\n", "CPU Power: 812 mW"},
        {" \t CPU Power: 812 mW \t\n", "CPU Power: 812 mW"},
        {"Sampled system activity\r\nANE Power: 0 mW\rCPU Power: 1 mW\nCPU Power: 2 mW\n",
         "CPU Power: 1 mW"},
        {"CPU Power:", "CPU Power:"},
        {"cpu power: 3 mW", "UNAVAILABLE"},
        {"x CPU Power: 3 mW", "UNAVAILABLE"},
        {"", "UNAVAILABLE"},
    };
    for (const auto& c : cases) EXPECT_EQ(power_line(c.output), c.line) << c.output;
}

// A fixture powercap tree: package zones with their counters, one core sub-zone and an MMIO
// zone that must not count twice.
struct Zone {
    std::string name;
    uint64_t before, after, range;
};

class PowerScript : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qv-powercap.XXXXXX";
        root_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void put(const fs::path& file, uint64_t value) {
        // Replace the file whole so the script never reads half a number.
        fs::path tmp = file.string() + ".new";
        std::ofstream(tmp) << value << "\n";
        fs::rename(tmp, file);
    }

    // Runs the script on the tree; halfway through its one-second pause the counters move on.
    std::string run(const std::vector<Zone>& zones) {
        for (const auto& z : zones) {
            fs::create_directories(root_ / z.name);
            put(root_ / z.name / "energy_uj", z.before);
            put(root_ / z.name / "max_energy_range_uj", z.range);
        }
        ChildOptions options;
        options.in = Stream::null;
        options.err = Stream::null;
        auto child =
            spawn({"/bin/sh", "-c", std::string(kPowerScript), "sh", root_.string()}, options);
        EXPECT_TRUE(child.ok());
        if (!child) return {};
        std::this_thread::sleep_for(500ms);
        for (const auto& z : zones) put(root_ / z.name / "energy_uj", z.after);
        std::string out;
        char buf[256];
        for (ssize_t n; (n = ::read(child->out.get(), buf, sizeof buf)) > 0;) {
            out.append(buf, static_cast<size_t>(n));
        }
        auto status = wait_until(child->pid, now() + 10s);
        EXPECT_TRUE(status.ok() && *status == 0);
        if (!status) kill_and_reap(child->pid);
        return out;
    }

    fs::path root_;
};

TEST_F(PowerScript, SumsPackageZonesOverOneSecond) {
    // Two packages: 1.5 J and 0.25 J in the second; the core sub-zone and MMIO zone are left out.
    std::string out = run({{"intel-rapl:0", 1000000, 2500000, 262143328850},
                           {"intel-rapl:0:0", 0, 900000000, 262143328850},
                           {"intel-rapl:1", 5000, 255000, 262143328850},
                           {"intel-rapl-mmio:0", 0, 700000000, 262143328850}});
    EXPECT_EQ(out, "CPU Power: 1750 mW\n");
    EXPECT_EQ(power_line(out), "CPU Power: 1750 mW");
}

TEST_F(PowerScript, CounterThatWrappedAddsItsRange) {
    std::string out = run({{"intel-rapl:0", 999000, 1000, 1000000}});
    EXPECT_EQ(out, "CPU Power: 2 mW\n");  // 1000 + 1000000 - 999000 = 2000 uJ
}

TEST_F(PowerScript, NoCounterPrintsNothing) {
    EXPECT_EQ(run({}), "");
    EXPECT_EQ(power_line(""), "UNAVAILABLE");
    // A zone whose counter is not a number does not count either.
    fs::create_directories(root_ / "intel-rapl:0");
    std::ofstream(root_ / "intel-rapl:0" / "energy_uj") << "n/a\n";
    EXPECT_EQ(run({}), "");
}

TEST(Dialog, TextAndDeadline) {
    EXPECT_EQ(informative_text("Misurare?"),
              "Misurare?\n\nAutorizzazione valida per una sola operazione. Il risultato sar\u00E0 "
              "inviato solo al tecnico collegato.");
    // The time left, rounded up to whole seconds.
    EXPECT_EQ(countdown_text(180s),
              "Senza risposta la richiesta si chiude fra 3:00 e non viene condiviso nulla.");
    EXPECT_EQ(countdown_text(179s + 1ms),
              "Senza risposta la richiesta si chiude fra 3:00 e non viene condiviso nulla.");
    EXPECT_EQ(countdown_text(69s),
              "Senza risposta la richiesta si chiude fra 1:09 e non viene condiviso nulla.");
    EXPECT_EQ(countdown_text(-2s),
              "Senza risposta la richiesta si chiude fra 0:00 e non viene condiviso nulla.");
    // A file offered: nothing is shared either way; what is at stake is a file saved.
    EXPECT_EQ(
        informative_text("Il tecnico vuole inviarti il file «a.zip» (3 byte).", "Accetta"),
        "Il tecnico vuole inviarti il file «a.zip» (3 byte).\n\nIl file viene salvato solo se "
        "premi «Accetta»; altrimenti non resta nulla su questo computer.");
    EXPECT_EQ(countdown_text(69s, "Accetta"),
              "Senza risposta la richiesta si chiude fra 1:09 e il file non viene salvato.");
    Instant deadline = Instant{} + 180s;
    EXPECT_EQ(outcome(1001, deadline, deadline - 1ms), Answer::approved);
    EXPECT_EQ(outcome(1001, deadline, deadline), Answer::timed_out);  // a click at the deadline
    EXPECT_EQ(outcome(1000, deadline, deadline - 1s), Answer::refused);
    EXPECT_EQ(outcome(-1, deadline, deadline - 1s), Answer::refused);
    EXPECT_EQ(outcome(-1, deadline, deadline + 1s), Answer::timed_out);
}

}  // namespace
}  // namespace qv::consent
