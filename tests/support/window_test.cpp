// The exchange between the agent and its window instance: the real window instance with
// fixture consent helpers, and fixture window instances (the bundle's own executable replaced)
// for the instance that never connects, closes without a line or falls silent. The long read
// limits are tested in-process with the limits passed in.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/utf8.h"
#include "harness.h"
#include "support/approval.h"
#include "support/scan.h"
#include "tests/fixtures/pipe.h"

namespace qv::support {
namespace {

using namespace std::chrono_literals;
using test::AgentProcess;
using test::TestBundle;

constexpr const char* kYesNoNewline = R"sh(
if [ $# -eq 2 ]; then printf 'yes'; else printf 'CPU Power: 5 mW\n'; fi)sh";
constexpr const char* kYes = R"sh(
if [ $# -eq 2 ]; then printf 'yes\n'; else printf 'CPU Power: 5 mW\n'; fi)sh";

// A fixture window instance that connects and hands the connection to the script `side`.
void socket_instance(TestBundle& b, const std::string& side) {
    test::write_text(b.root() / "side",
                     "#!/bin/sh\necho \"$$:$PPID:side\" >> \"$LOG\"\n" + side + "\n", true);
    b.window_instance("exec socat UNIX-CONNECT:\"$2\" EXEC:\"$DIR/side\"");
}

bool called_with(const TestBundle& b, const std::string& args) {
    for (const auto& a : b.call_args()) {
        if (a == args) return true;
    }
    return false;
}

TEST(WindowInstance, YesWithoutLineFeedIsRefused) {
    TestBundle b;
    b.consent(kYesNoNewline);
    AgentProcess agent(test::kUnshare, test::power_zone_args(b.agent()));
    ASSERT_TRUE(agent.send("POWER\n"));
    EXPECT_EQ(agent.rest(), "DENIED\n");
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_FALSE(called_with(b, "POWER"));
}

TEST(WindowInstance, GoAheadWithheldRunsNothing) {
    // Another line than "CONTINUE", or the end of input, instead of the go-ahead.
    for (std::string reply : {"STOP\n", "CONTINUE \n", ""}) {
        TestBundle b;
        b.consent(kYes);
        AgentProcess agent(test::kUnshare, test::power_zone_args(b.agent()));
        ASSERT_TRUE(agent.send("POWER\n"));
        ASSERT_EQ(agent.line(), "APPROVED");
        if (!reply.empty()) {
            ASSERT_TRUE(agent.send(reply));
        }
        agent.close_input();
        EXPECT_EQ(agent.rest(), "CANCELLED\n") << reply;
        EXPECT_EQ(agent.wait(), 0);
        // The window instance (the dialog's parent) ends without taking the sample.
        pid_t window = b.recorded_pids()[1];
        EXPECT_TRUE(test::wait_gone(window, 12s));
        EXPECT_FALSE(called_with(b, "POWER")) << reply;
    }
}

TEST(WindowInstance, NotConnectingInSevenSecondsIsUnavailableAndFolderGoes) {
    TestBundle b;
    b.window_instance("echo \"$2\" > \"$DIR/socket\"; exec sleep 30");
    AgentProcess agent(b.agent());
    auto start = now();
    ASSERT_TRUE(agent.send("PRINT\n"));
    EXPECT_EQ(agent.rest(), "UNAVAILABLE\n");
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_GE(now() - start, 7s);
    std::string socket(utf8::trim(test::read_text(b.root() / "socket")));
    ASSERT_TRUE(socket.starts_with("/tmp/qv-approval.")) << socket;
    EXPECT_FALSE(test::fs::exists(test::fs::path(socket).parent_path()));
    // The instance was started with exactly its two arguments.
    EXPECT_EQ(b.call_args()[0], "window --window " + socket);
}

TEST(WindowInstance, ClosedWithoutAnswerIsUnavailable) {
    // Connects, takes the request byte and hangs up without a line.
    TestBundle b;
    socket_instance(b, "head -c1 >/dev/null");
    AgentProcess agent(test::kUnshare, test::power_zone_args(b.agent()));
    ASSERT_TRUE(agent.send("POWER\n"));
    EXPECT_EQ(agent.rest(), "UNAVAILABLE\n");
    EXPECT_EQ(agent.wait(), 0);
}

TEST(WindowInstance, FirstLinePassesOnAndRequestByteIsSent) {
    // The instance records the request byte in hex and answers with its own word.
    struct Case {
        std::string request;
        std::string byte;
    };
    for (const Case& c : {Case{"POWER", "01"}, Case{"PRINT", "02"}}) {
        TestBundle b;
        socket_instance(b,
                        "od -An -N1 -tx1 | tr -d ' ' > \"$DIR/byte\"\n"
                        "printf '  ALREADY_RUNNING \\t\\n'");
        AgentProcess agent(test::kUnshare, test::power_zone_args(b.agent()));
        ASSERT_TRUE(agent.send(c.request + "\n"));
        EXPECT_EQ(agent.rest(), "ALREADY_RUNNING\n");
        EXPECT_EQ(agent.wait(), 0);
        EXPECT_EQ(test::read_text(b.root() / "byte"), c.byte + "\n");
    }
}

// In-process: the limits on the window instance's two lines.

TEST(WindowInstance, SilentInstanceHitsTheReadLimits) {
    ApprovalLimits limits;
    limits.first_line = 500ms;
    limits.final_line = 500ms;
    struct Case {
        std::string side;
        std::string written;  // what the agent wrote to QVCore on the way
    };
    const Case cases[] = {
        // No first line at all.
        {"exec sleep 30", ""},
        // Approved, then no final line after the go-ahead.
        {"head -c1 >/dev/null; echo APPROVED; exec sleep 30", "APPROVED\n"},
    };
    for (const auto& c : cases) {
        TestBundle b;
        socket_instance(b, c.side);
        auto in = qv::test::pipe_pair();
        auto out = qv::test::pipe_pair();
        ASSERT_TRUE(net::write_all(in.write.get(), std::string_view("CONTINUE\n")).ok());
        auto input = std::make_shared<Input>(std::move(in.read));
        auto start = now();
        auto answer =
            approval_flow_in(b.bundle().string(), Action::power, input, out.write.get(), limits);
        EXPECT_EQ(answer, std::nullopt);
        EXPECT_LT(now() - start, 5s);
        out.write.reset();
        char buf[64];
        ssize_t n = ::read(out.read.get(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.written);
    }
}

TEST(WindowInstance, BundleFolderOfTheExecutable) {
    EXPECT_EQ(bundle_of("/A/Quorvane.app/Contents/Helpers/QVSupport.app/Contents/MacOS/QVSupport"),
              "/A/Quorvane.app/Contents/Helpers/QVSupport.app");
    EXPECT_EQ(bundle_of("/x/QVSupport.app/Contents/MacOS/agent"), "/x/QVSupport.app");
    EXPECT_EQ(bundle_of("/x/Other.app/Contents/MacOS/QVSupport"), std::nullopt);
    EXPECT_EQ(bundle_of("/x/QVSupport.app2/Contents/MacOS/QVSupport"), std::nullopt);
    EXPECT_EQ(bundle_of("/usr/bin/QVSupport"), std::nullopt);
    EXPECT_EQ(bundle_of("QVSupport"), std::nullopt);
}

TEST(WindowInstance, WithoutSocketOrWithStrangeRequestItEnds) {
    TestBundle b;
    // No socket argument, and a socket path that nobody listens on.
    for (auto args : {std::vector<std::string>{"--window"},
                      std::vector<std::string>{"--window", (b.root() / "none").string()}}) {
        AgentProcess window(b.agent(), args);
        EXPECT_EQ(window.rest(5s), "");
        EXPECT_EQ(window.wait(5s), 1);
    }
}

}  // namespace
}  // namespace qv::support
