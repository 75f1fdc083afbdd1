// confirm and elevated against fixture consent helpers (shell scripts in a temporary folder):
// the exact answers that count, the mapping of the privileged lines, and the limits after which
// a silent helper is killed (in-process, with the limit passed in).
#include "support/consent_client.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace qv::support {
namespace {

using namespace std::chrono_literals;
using test::TestBundle;

// A helper that writes `out` (printf format) and then does `then`.
std::string helper(TestBundle& b, const std::string& out, const std::string& then = "") {
    b.consent("printf '" + out + "'\n" + then);
    return (b.macos() / "QVConsent").string();
}

TEST(Confirm, OnlyYesWithItsLineFeedApprovesAndATimeOutIsNoRefusal) {
    struct Case {
        std::string out;
        Consent answer;
    };
    const Case cases[] = {
        {"yes\\n", Consent::approved},
        {"yes", Consent::refused},
        {"YES\\n", Consent::refused},
        {"no\\n", Consent::refused},
        {"yes \\n", Consent::refused},
        {"yess\\n", Consent::refused},
        {"", Consent::refused},
        {"yes\\r\\n", Consent::refused},
        {"yes\\nmore\\n", Consent::approved},
        {"timeout\\n", Consent::timed_out},
        {"timeout", Consent::refused},
    };
    for (const auto& c : cases) {
        TestBundle b;
        EXPECT_EQ(confirm_with(helper(b, c.out), "Testo", "Condividi", 10s), c.answer) << c.out;
    }
}

TEST(Confirm, HelperGetsTextAndButtonAndLateHelperIsKilled) {
    TestBundle b;
    std::string path = helper(b, "", "exec sleep 30");
    auto start = now();
    // No answer within the limit: the customer did not answer in time.
    EXPECT_EQ(confirm_with(path, "Misurare? \u00B7 «sì»", "Misura", 500ms), Consent::timed_out);
    EXPECT_LT(now() - start, 5s);
    ASSERT_EQ(b.call_args().size(), 1u);
    EXPECT_EQ(b.call_args()[0], "Misurare? \u00B7 «sì» Misura");
    pid_t pid = b.recorded_pids()[0];
    EXPECT_TRUE(test::wait_gone(pid, 5s));  // killed, and reaped by the watch
}

TEST(Confirm, MissingHelperRefuses) {
    EXPECT_EQ(confirm_with("/nonexistent/QVConsent", "t", "Condividi", 1s), Consent::refused);
}

TEST(Elevated, LinesMapToSuccessOrAnswerWord) {
    struct Case {
        Action action;
        std::string out;
        bool success;
        std::string text;
    };
    const Case cases[] = {
        {Action::print, "OK\\n", true, "OK"},
        {Action::print, "  OK \\n", true, "OK"},
        {Action::power, "CPU Power: 1234.5 mW\\n", true, "CPU Power: 1234.5 mW"},
        {Action::power, "OK\\n", false, "UNAVAILABLE"},
        {Action::print, "CPU Power: 5 mW\\n", false, "UNAVAILABLE"},
        {Action::power, "CPU Power: 2000000 mW\\n", false, "UNAVAILABLE"},
        {Action::power, "DENIED\\n", false, "DENIED"},
        {Action::print, "AUTH_FAILED\\n", false, "AUTH_FAILED"},
        {Action::print, "COMMAND_FAILED\\n", false, "COMMAND_FAILED"},
        {Action::power, "UNAVAILABLE\\n", false, "UNAVAILABLE"},
        {Action::print, "denied\\n", false, "UNAVAILABLE"},
        // No complete line: the action may have run, so the outcome cannot be confirmed.
        {Action::print, "OK", false, "UNVERIFIED"},
        {Action::print, "", false, "UNVERIFIED"},
    };
    for (const auto& c : cases) {
        TestBundle b;
        Elevated e = elevated_with(helper(b, c.out), c.action, 10s);
        EXPECT_EQ(e.success, c.success) << c.out;
        EXPECT_EQ(e.text, c.text) << c.out;
        ASSERT_EQ(b.call_args().size(), 1u);
        EXPECT_EQ(b.call_args()[0], c.action == Action::power ? "POWER" : "PRINT");
    }
}

TEST(Elevated, SilentHelperIsUnverifiedAndKilledMissingOneUnavailable) {
    TestBundle b;
    Elevated e = elevated_with(helper(b, "", "exec sleep 30"), Action::print, 500ms);
    EXPECT_FALSE(e.success);
    EXPECT_EQ(e.text, "UNVERIFIED");
    EXPECT_TRUE(test::wait_gone(b.recorded_pids()[0], 5s));

    Elevated missing = elevated_with("/nonexistent/QVConsent", Action::power, 1s);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.text, "UNAVAILABLE");
}

}  // namespace
}  // namespace qv::support
