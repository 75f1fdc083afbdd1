// PRINT against the machine's real CUPS (switched with `service cups` as root, state put back
// afterwards): the agent with its real window instance and fixture consent helpers, and the
// whole real path once: the GTK dialog under Xvfb approved with xdotool and the start through
// pkexec, with a system bus and polkit of the test's own in private namespaces.
#include "cups.h"

#include <gtest/gtest.h>

#include <thread>

#include "harness.h"
#include "tests/consent/dialog_display.h"

namespace qv::support {
namespace {

using namespace std::chrono_literals;
using test::AgentProcess;
using test::TestBundle;

// Approves dialogs; the privileged PRINT does what `print` says.
std::string consent_fixture(const std::string& dialog, const std::string& print) {
    return "if [ $# -eq 2 ]; then " + dialog + "; else " + print + "; fi";
}

class Cups : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::CupsState::usable()) GTEST_SKIP() << "needs root and the cups service";
        state_ = std::make_unique<test::CupsState>();
    }
    void TearDown() override { state_.reset(); }

    std::unique_ptr<test::CupsState> state_;
};

TEST_F(Cups, RunningAlreadyAsksNothing) {
    ASSERT_TRUE(test::cups_start());
    TestBundle b;
    b.consent(consent_fixture("printf 'yes\\n'", "printf 'OK\\n'"));
    AgentProcess agent(b.agent());
    ASSERT_TRUE(agent.send("PRINT\n"));
    EXPECT_EQ(agent.rest(), "ALREADY_RUNNING\n");
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_TRUE(b.calls().empty());  // no dialog, no prompt
}

TEST_F(Cups, StartedBySomeoneElseBeforeTheGoAhead) {
    ASSERT_TRUE(test::cups_stop());
    TestBundle b;
    b.consent(consent_fixture("printf 'yes\\n'", "printf 'OK\\n'"));
    AgentProcess agent(b.agent());
    ASSERT_TRUE(agent.send("PRINT\n"));
    ASSERT_EQ(agent.line(), "APPROVED");
    ASSERT_TRUE(test::cups_start());
    ASSERT_TRUE(agent.send("CONTINUE\n"));
    EXPECT_EQ(agent.rest(), "STATE_CHANGED\n");
    EXPECT_EQ(agent.wait(), 0);
    ASSERT_EQ(b.call_args().size(), 1u);  // the dialog only; nothing was run
}

TEST_F(Cups, OutcomesOfTheApprovedStart) {
    struct Case {
        std::string dialog, print;
        std::string first, answer;
        bool running_after;
    };
    const Case cases[] = {
        // The privileged step starts CUPS (as pkexec would) and the agent sees it come up.
        {"printf 'yes\\n'", "/usr/sbin/service cups start >/dev/null 2>&1; printf 'OK\\n'",
         "APPROVED", "PRINT_STARTED", true},
        // "OK", but the service never comes up within the ten checks.
        {"printf 'yes\\n'", "printf 'OK\\n'", "APPROVED", "UNVERIFIED", false},
        {"printf 'yes\\n'", "printf 'AUTH_FAILED\\n'", "APPROVED", "AUTH_FAILED", false},
        {"printf 'no\\n'", "printf 'OK\\n'", "DENIED", "", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(test::cups_stop());
        TestBundle b;
        b.consent(consent_fixture(c.dialog, c.print));
        AgentProcess agent(b.agent());
        ASSERT_TRUE(agent.send("PRINT\n"));
        EXPECT_EQ(agent.line(), c.first);
        if (c.first == "APPROVED") {
            ASSERT_TRUE(agent.send("CONTINUE\n"));
            EXPECT_EQ(agent.line(), c.answer);
        }
        EXPECT_EQ(agent.rest(), "");
        EXPECT_EQ(agent.wait(), 0);
        EXPECT_EQ(test::cups_running(), c.running_after) << c.answer;
        auto args = b.call_args();
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args[0],
                  "Avviare una volta il servizio di stampa CUPS? Può riprendere lavori in attesa. "
                  "Nessuna cancellazione, riattivazione permanente o riavvio forzato. Linux "
                  "chiederà poi la password di amministratore. Avvia CUPS");
    }
}

// The script run as PID 1 of fresh mount and PID namespaces: a tmpfs over /run/dbus, a system
// bus of its own (polkit starts on demand), then the agent in the real bundle (its parent must
// not be PID 1, or pkexec refuses). Afterwards it reports CUPS's state and stops it, since the
// namespace's processes end with it.
constexpr const char* kNamespaceScript = R"sh(
mount -t tmpfs tmpfs /run/dbus || exit 90
dbus-daemon --system --fork || exit 91
n=0
while [ ! -S /run/dbus/system_bus_socket ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n+1)); done
"$0"
/usr/sbin/service cups status >/dev/null 2>&1
echo "cups $?"
/usr/sbin/service cups stop >/dev/null 2>&1
)sh";

TEST_F(Cups, RealDialogAndPkexecStart) {
    ASSERT_TRUE(test::cups_stop());
    test::DialogDisplay x;
    ASSERT_TRUE(x.start());
    // A test copy of the bundle with the real QVConsent next to the real QVSupport.
    TestBundle b;
    test::fs::copy_file(QV_HELPERS_PATH "/QVConsent", b.macos() / "QVConsent");

    ::setenv("DISPLAY", x.name().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    AgentProcess agent("/usr/bin/unshare", {"--mount", "--pid", "--fork", "--mount-proc", "/bin/sh",
                                            "-c", kNamespaceScript, b.agent().string()});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.send("PRINT\n"));
    auto window = x.find_dialog();
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.keys(*window, {"Tab", "space"}));
    EXPECT_EQ(agent.line(), "APPROVED");
    ASSERT_TRUE(agent.send("CONTINUE\n"));
    EXPECT_EQ(agent.line(), "PRINT_STARTED");
    EXPECT_EQ(agent.line(), "cups 0");
    EXPECT_EQ(agent.rest(), "");
    EXPECT_EQ(agent.wait(), 0);
}

}  // namespace
}  // namespace qv::support
