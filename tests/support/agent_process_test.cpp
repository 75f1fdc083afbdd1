// The real QVSupport in a test copy of its bundle, driven through its pipes: the request line
// rules, the 8-second and 7-second waits, the real summary of this machine shown to a fixture
// consent helper, and a power reading through the real window instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/number.h"
#include "common/words.h"
#include "harness.h"
#include "support/reports.h"
#include "support/scan.h"

namespace qv::support {
namespace {

using namespace std::chrono_literals;
using test::AgentProcess;
using test::TestBundle;

// Fixture consent: approves dialogs and records where the private folder stood; the power
// sample prints a fixed line.
constexpr const char* kApproveAll = R"sh(
if [ $# -eq 2 ]; then
  sock=$(tr '\0' '\n' < /proc/$PPID/cmdline | sed -n 3p)
  if [ -n "$sock" ]; then
    if [ -e "$(dirname "$sock")" ]; then echo present; else echo gone; fi > "$DIR/folder"
    echo "$sock" > "$DIR/socket"
  fi
  printf 'yes\n'
else
  printf 'CPU Power: 1234.5 mW\n'
fi)sh";

TEST(AgentProcess, RequestLineRules) {
    struct Case {
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"CHECK\n", "READY 1.5.0\n"},
        {"check\n", "INVALID\n"},
        {"CHECK\r\n", "INVALID\n"},
        {"STATUS\n", "INVALID\n"},
        {"SUMMARY", ""},                         // no line feed before the end of input
        {"SUMMARY  AND MORE WORDS HERE\n", ""},  // longer than 23 characters
        {"", ""},
    };
    TestBundle b;
    b.consent(kApproveAll);
    for (const auto& c : cases) {
        AgentProcess agent(b.agent());
        ASSERT_TRUE(agent.started());
        ASSERT_TRUE(agent.send(c.input));
        agent.close_input();
        EXPECT_EQ(agent.rest(), c.output) << c.input;
        EXPECT_EQ(agent.wait(), 0);
    }
    EXPECT_TRUE(b.calls().empty());  // none of these asked anything
}

TEST(AgentProcess, NoLineWithinEightSecondsGivesNothing) {
    TestBundle b;
    // The agent's wait starts when it does, so the time is taken before it is started.
    auto start = now();
    AgentProcess agent(b.agent());
    // Input stays open; the line comes too late.
    std::thread late([&] {
        std::this_thread::sleep_for(9s);
        (void)agent.send("CHECK\n");
    });
    EXPECT_EQ(agent.rest(20s), "");
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_GE(now() - start, 8s);
    late.join();
}

TEST(AgentProcess, SummaryOfThisMachineAfterConsent) {
    TestBundle b;
    b.consent(kApproveAll);
    AgentProcess agent(b.agent());
    ASSERT_TRUE(agent.send("SUMMARY\n"));
    auto line = agent.line();
    ASSERT_TRUE(line);
    EXPECT_EQ(agent.wait(), 0);

    auto words = split_words(*line);
    ASSERT_EQ(words.size(), 8u) << *line;
    EXPECT_EQ(words[0], "SUMMARY");
    Summary s;
    s.version = std::string(words[1]);
    s.cpus = *parse_u64(words[2]);
    s.load = *parse_u64(words[3]);
    s.ram_mib = *parse_u64(words[4]);
    s.free_mib = *parse_u64(words[5]);
    s.size_mib = *parse_u64(words[6]);
    s.cups = static_cast<Cups>(*parse_u64(words[7]));
    EXPECT_EQ(s.version, *os_release_version(test::read_text("/etc/os-release")));
    EXPECT_EQ(s.cpus, static_cast<uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(s.ram_mib, *meminfo_total_mib(test::read_text("/proc/meminfo")));
    EXPECT_LE(s.load, 1000u);
    EXPECT_LE(s.free_mib, s.size_mib);
    EXPECT_GT(s.size_mib, 0u);
    EXPECT_LE(static_cast<unsigned>(s.cups), 2u);

    // The customer saw exactly these values, with this system's name.
    // One call, whose text runs over several lines of the log.
    std::string logged;
    for (const auto& line : b.calls()) logged.append(logged.empty() ? "" : "\n").append(line);
    EXPECT_EQ(logged.substr(logged.find(':', logged.find(':') + 1) + 1),
              summary_consent_text("Linux", s) + " Condividi");
}

TEST(AgentProcess, SummaryRefusedOrWithoutHelperIsDenied) {
    for (bool with_helper : {true, false}) {
        TestBundle b;
        if (with_helper) b.consent("printf 'no\\n'");
        AgentProcess agent(b.agent());
        ASSERT_TRUE(agent.send("SUMMARY\n"));
        EXPECT_EQ(agent.rest(), "DENIED\n");
        EXPECT_EQ(agent.wait(), 0);
    }
}

TEST(AgentProcess, PowerThroughTheWindowInstance) {
    TestBundle b;
    b.consent(kApproveAll);
    AgentProcess agent(test::kUnshare, test::power_zone_args(b.agent()));
    ASSERT_TRUE(agent.send("POWER\n"));
    EXPECT_EQ(agent.line(), "APPROVED");
    ASSERT_TRUE(agent.send("CONTINUE\n"));
    agent.close_input();
    EXPECT_EQ(agent.rest(), "POWER 1235\n");
    EXPECT_EQ(agent.wait(), 0);

    auto args = b.call_args();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0],
              "Misurare la potenza stimata della CPU per 1 secondo? Linux chiederà poi la password "
              "di amministratore. Verrà trasmesso solo il valore in milliwatt. Misura");
    EXPECT_EQ(args[1], "POWER");
    // The window instance connected, so the private folder had gone before it asked.
    EXPECT_EQ(test::read_text(b.root() / "folder"), "gone\n");
    std::string socket = test::read_text(b.root() / "socket");
    EXPECT_TRUE(socket.starts_with("/tmp/qv-approval.")) << socket;
    EXPECT_EQ(socket.size(), std::string("/tmp/qv-approval.XXXXXXXXXXXX/approval\n").size());
}

// Fixture consent that keeps its dialog up: records its process id and waits.
constexpr const char* kDialogStaysUp = R"sh(echo $$ > "$DIR/consent.pid"; exec sleep 120)sh";

TEST(AgentProcess, ConsentClosesWhenTheRequestIsGone) {
    // The summary's dialog goes when QVCore closes the agent's input (the session ended); the
    // power reading's dialog, shown by the window instance, goes when the agent that asked is
    // killed or when QVCore closes the agent's input.
    struct Case {
        const char* word;
        bool kill_agent;
    };
    for (const Case& c : {Case{"SUMMARY", false}, Case{"POWER", false}, Case{"POWER", true}}) {
        TestBundle b;
        b.consent(kDialogStaysUp);
        AgentProcess agent(test::kUnshare, test::power_zone_args(b.agent()));
        ASSERT_TRUE(agent.send(std::string(c.word) + "\n"));
        pid_t consent = test::pid_in(b.root() / "consent.pid");
        ASSERT_GT(consent, 0) << c.word;
        if (c.kill_agent) {
            agent.kill();
        } else {
            agent.close_input();
            // Whatever the agent still answers is dropped by QVCore; it must end soon.
            EXPECT_TRUE(agent.wait(seconds(10))) << c.word;
        }
        EXPECT_TRUE(test::ends_within(consent, seconds(10))) << c.word << " " << c.kill_agent;
    }
}

TEST(AgentProcess, PowerWithoutACounterAsksNothing) {
    // A machine without a power counter (only a sub-zone, or nothing at all): neither the
    // customer's consent nor the administrator's password is asked for a reading that cannot
    // work, and no window instance is started.
    TestBundle b;
    b.consent(kApproveAll);
    AgentProcess agent(test::kUnshare, test::power_zone_args(b.agent(), false));
    ASSERT_TRUE(agent.send("POWER\n"));
    EXPECT_EQ(agent.rest(), "UNAVAILABLE\n");
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_TRUE(b.calls().empty());
}

TEST(AgentProcess, LateContinueIsCancelled) {
    TestBundle b;
    b.consent(kApproveAll);
    AgentProcess power(test::kUnshare, test::power_zone_args(b.agent()));
    ASSERT_TRUE(power.send("POWER\n"));
    EXPECT_EQ(power.line(), "APPROVED");
    std::this_thread::sleep_for(7500ms);
    (void)power.send("CONTINUE\n");
    EXPECT_EQ(power.rest(), "CANCELLED\n");
    EXPECT_EQ(power.wait(), 0);
    // The go-ahead never reached the window instance: no power sample was taken.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(b.call_args().size(), 1u);
    EXPECT_NE(b.call_args()[0], "POWER");
}

}  // namespace
}  // namespace qv::support
