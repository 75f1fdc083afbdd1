// The privileged runner through the real pkexec, in private mount and PID namespaces so that
// the machine's own state is untouched: without a system bus (pkexec's authorization fails:
// "AUTH_FAILED"), and with a system bus and polkit of the test's own, where root is allowed
// (the print service really starts; the power sample reads the machine's counters).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/child.h"
#include "common/lines.h"
#include "tests/support/cups.h"

namespace qv::consent {
namespace {

using namespace std::chrono_literals;

const char* const kConsent = QV_HELPERS_PATH "/QVConsent";

// Runs `script` with sh as PID 1 of new namespaces (the consent helper as "$0"); gives its
// output.
std::string in_namespaces(const std::string& script) {
    ChildOptions opts;
    opts.in = Stream::null;
    opts.err = Stream::null;
    auto child = spawn({"/usr/bin/unshare", "--mount", "--pid", "--fork", "--mount-proc", "/bin/sh",
                        "-c", script, kConsent},
                       opts);
    EXPECT_TRUE(child.ok());
    if (!child) return {};
    std::string out;
    Instant deadline = now() + 60s;
    for (;;) {
        if (!wait_readable(child->out.get(), deadline)) break;
        char buf[256];
        ssize_t n = ::read(child->out.get(), buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    auto st = wait_until(child->pid, deadline);
    if (!st) kill_and_reap(child->pid);
    EXPECT_TRUE(st.ok() && *st == 0) << out;
    return out;
}

class Pkexec : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::CupsState::usable()) GTEST_SKIP() << "needs root and the cups service";
        state_ = std::make_unique<test::CupsState>();
        ASSERT_TRUE(test::cups_stop());
    }
    void TearDown() override { state_.reset(); }
    std::unique_ptr<test::CupsState> state_;
};

TEST_F(Pkexec, WithoutPolkitAuthorizationFails) {
    // An empty /run/dbus: no system bus to ask.
    std::string out = in_namespaces(R"sh(
mount -t tmpfs tmpfs /run/dbus || exit 90
sh -c '"$0" PRINT; echo "status $?"; "$0" POWER; echo "status $?"' "$0"
)sh");
    EXPECT_EQ(out, "AUTH_FAILED\nstatus 0\nAUTH_FAILED\nstatus 0\n");
    EXPECT_FALSE(test::cups_running());
}

TEST_F(Pkexec, WithPolkitRootRunsTheFixedCommands) {
    std::string out = in_namespaces(R"sh(
mount -t tmpfs tmpfs /run/dbus || exit 90
dbus-daemon --system --fork || exit 91
n=0
while [ ! -S /run/dbus/system_bus_socket ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n+1)); done
sh -c '"$0" PRINT; /usr/sbin/service cups status >/dev/null 2>&1; echo "cups $?"' "$0"
/usr/sbin/service cups stop >/dev/null 2>&1
sh -c '"$0" POWER' "$0"
)sh");
    bool counters = std::filesystem::exists("/sys/class/powercap/intel-rapl:0/energy_uj");
    if (counters) {
        EXPECT_TRUE(out.starts_with("OK\ncups 0\nCPU Power: ")) << out;
        EXPECT_TRUE(out.ends_with(" mW\n")) << out;
    } else {
        // This machine has no package energy counter.
        EXPECT_EQ(out, "OK\ncups 0\nUNAVAILABLE\n");
    }
    EXPECT_FALSE(test::cups_running());
}

}  // namespace
}  // namespace qv::consent
