// The agent with the real QVConsent next to it in a test copy of the bundle, under a private
// Xvfb: the customer approves the real summary in the real dialog (xdotool), refuses it with
// Return, and approves a power reading whose pkexec step finds no system bus (a private mount
// namespace hides the machine's, and gives it a power counter): "AUTH_FAILED".
#include <gtest/gtest.h>

#include "common/words.h"
#include "harness.h"
#include "support/reports.h"
#include "support/scan.h"
#include "tests/consent/dialog_display.h"

namespace qv::support {
namespace {

using test::AgentProcess;
using test::TestBundle;

class RealDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.start());
        ::setenv("DISPLAY", x_.name().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        test::fs::copy_file(QV_HELPERS_PATH "/QVConsent", b_.macos() / "QVConsent");
    }
    test::DialogDisplay x_;
    TestBundle b_;
};

TEST_F(RealDialog, SummaryApprovedOrRefused) {
    struct Case {
        std::vector<std::string> keys;
        bool approved;
    };
    for (const Case& c : {Case{{"Tab", "space"}, true}, Case{{"Return"}, false}}) {
        AgentProcess agent(b_.agent());
        ASSERT_TRUE(agent.send("SUMMARY\n"));
        auto window = x_.find_dialog();
        ASSERT_TRUE(window);
        ASSERT_TRUE(x_.keys(*window, c.keys));
        auto line = agent.line();
        ASSERT_TRUE(line);
        if (c.approved) {
            auto words = split_words(*line);
            ASSERT_EQ(words.size(), 8u) << *line;
            EXPECT_EQ(words[0], "SUMMARY");
            EXPECT_EQ(words[1], *os_release_version(test::read_text("/etc/os-release")));
        } else {
            EXPECT_EQ(*line, "DENIED");
        }
        EXPECT_EQ(agent.rest(), "");
        EXPECT_EQ(agent.wait(), 0);
    }
}

TEST_F(RealDialog, PowerApprovedWithoutSystemBusIsAuthFailed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    AgentProcess agent(test::kUnshare,
                       test::power_zone_args(b_.agent(), true, "mount -t tmpfs tmpfs /run/dbus"));
    ASSERT_TRUE(agent.send("POWER\n"));
    auto window = x_.find_dialog();
    ASSERT_TRUE(window);
    ASSERT_TRUE(x_.keys(*window, {"Tab", "space"}));
    EXPECT_EQ(agent.line(), "APPROVED");
    ASSERT_TRUE(agent.send("CONTINUE\n"));
    EXPECT_EQ(agent.line(), "AUTH_FAILED");
    EXPECT_EQ(agent.rest(), "");
    EXPECT_EQ(agent.wait(), 0);
}

}  // namespace
}  // namespace qv::support
