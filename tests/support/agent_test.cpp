// The agent's dispatch in-process: request lines from a pipe, the final answer rule with a
// driven clock (the 300-second rule), and the summary steps with a recording consent.
#include "support/agent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/net.h"
#include "support/host.h"
#include "support/texts.h"
#include "tests/fixtures/pipe.h"

namespace qv::support {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Input> input_with(std::string_view bytes, bool close = true) {
    auto p = qv::test::pipe_pair();
    EXPECT_TRUE(net::write_all(p.write.get(), bytes).ok());
    if (!close) p.write.release();  // the test's stdin-like writer stays open (leaked on purpose)
    return std::make_shared<Input>(std::move(p.read));
}

TEST(Receive, LinesLimitsAndEnd) {
    struct Case {
        std::string bytes;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"CHECK\n", "CHECK"},
        {"\n", ""},
        {"CHECK\r\n", "CHECK\r"},                                  // the carriage return stays
        {"12345678901234567890123\n", "12345678901234567890123"},  // 24 bytes with the LF
        {"123456789012345678901234\n", std::nullopt},              // 25 bytes
        {"SUMMARY", std::nullopt},                                 // end of input before the LF
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(receive(input_with(c.bytes), 2s), c.line) << c.bytes;
    }
}

TEST(Receive, SuccessiveLinesInOrderAndTimeOut) {
    // Both lines arrive in one write; the second receive still gets the second line.
    auto input = input_with("POWER\nCONTINUE\n", false);
    EXPECT_EQ(receive(input, 2s), "POWER");
    EXPECT_EQ(receive(input, 2s), "CONTINUE");
    auto start = now();
    EXPECT_EQ(receive(input, 200ms), std::nullopt);  // nothing more and the writer still open
    EXPECT_GE(now() - start, 200ms);
}

TEST(FinalAnswer, ThreeHundredSecondRule) {
    Instant t0{};
    struct Case {
        std::optional<std::string> answer;
        Duration elapsed;
        std::string written;
    };
    const Case cases[] = {
        {"SUMMARY 14 8 100 1 2 3 1", 0s, "SUMMARY 14 8 100 1 2 3 1"},
        {"POWER 1200", 300s, "POWER 1200"},  // exactly 300 seconds: the answer stands
        {"POWER 1200", 300s + 1ms, "UNVERIFIED"},
        {"DENIED", 301s, "UNVERIFIED"},
        {"UNAVAILABLE", 400s, "UNVERIFIED"},
        {std::nullopt, 10s, "UNAVAILABLE"},
        {std::nullopt, 301s, "UNVERIFIED"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(final_answer(c.answer, t0, t0 + c.elapsed), c.written);
    }
}

TEST(SummarySteps, ConsentOnlyWithEveryValueAndExactText) {
    Summary facts{"12", 8, 158, 15872, 1000, 2000, Cups::running};
    std::vector<std::pair<std::string, std::string>> asked;
    auto record = [&](Consent answer) {
        return [&asked, answer](std::string_view text, std::string_view button) {
            asked.emplace_back(text, button);
            return answer;
        };
    };
    EXPECT_EQ(summary_answer(std::nullopt, "Linux", record(Consent::approved)), std::nullopt);
    EXPECT_TRUE(asked.empty());  // a missing value: no dialog at all

    EXPECT_EQ(summary_answer(facts, "Linux", record(Consent::refused)), "DENIED");
    EXPECT_EQ(summary_answer(facts, "Linux", record(Consent::timed_out)), "NOT_CONFIRMED");
    EXPECT_EQ(summary_answer(facts, "Linux", record(Consent::approved)),
              "SUMMARY 12 8 158 15872 1000 2000 1");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].first, summary_consent_text("Linux", facts));
    // The customer is asked a question, told who asks, and shown the facts.
    EXPECT_EQ(asked[2].first, "Il tecnico collegato chiede un riepilogo di questo computer:\n" +
                                  summary_text("Linux", facts) +
                                  "\n\nCondividerlo con il tecnico?");
    EXPECT_EQ(asked[2].second, "Condividi");
}

// Dispatch with a driven clock: each step advances the clock by the time it "took".
struct Driven {
    Instant t{};
    AgentSteps steps(Duration summary_takes, std::optional<std::string> summary_answer,
                     int* action_calls = nullptr) {
        AgentSteps s;
        s.now = [this] { return t; };
        s.summary = [this, summary_takes, summary_answer] {
            t += summary_takes;
            return summary_answer;
        };
        s.action = [this, action_calls](Action a, const std::shared_ptr<Input>& input, int out) {
            if (action_calls) ++*action_calls;
            (void)net::write_all(out, std::string_view("APPROVED\n"));
            auto go = receive(input, 2s);
            t += 299s;
            if (go != "CONTINUE") return std::optional<std::string>("CANCELLED");
            return std::optional<std::string>(a == Action::power ? "POWER 7" : "PRINT_STARTED");
        };
        return s;
    }
};

std::string serve_with(std::string_view request, const AgentSteps& steps) {
    auto out = qv::test::pipe_pair();
    serve(input_with(request), out.write.get(), steps);
    out.write.reset();
    std::string all;
    char buf[256];
    for (ssize_t n; (n = ::read(out.read.get(), buf, sizeof buf)) > 0;) {
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

TEST(Dispatch, AnswersByWordAndTime) {
    struct Case {
        std::string request;
        Duration summary_takes;
        std::optional<std::string> summary;
        std::string output;
    };
    const Case cases[] = {
        {"CHECK\n", 0s, {}, "READY 1.5.0\n"},
        {"check\n", 0s, {}, "INVALID\n"},
        {"CHECK\r\n", 0s, {}, "INVALID\n"},
        {"\n", 0s, {}, "INVALID\n"},
        {"CHECK", 0s, {}, ""},  // no line feed: nothing at all
        {"", 0s, {}, ""},
        {"SUMMARY\n", 2s, "SUMMARY 12 8 158 1 2 3 1", "SUMMARY 12 8 158 1 2 3 1\n"},
        {"SUMMARY\n", 300s, "DENIED", "DENIED\n"},
        {"SUMMARY\n", 301s, "SUMMARY 12 8 158 1 2 3 1", "UNVERIFIED\n"},
        {"SUMMARY\n", 5s, std::nullopt, "UNAVAILABLE\n"},
        {"POWER\nCONTINUE\n", 0s, {}, "APPROVED\nPOWER 7\n"},
        {"PRINT\nSTOP\n", 0s, {}, "APPROVED\nCANCELLED\n"},
    };
    for (const auto& c : cases) {
        Driven d;
        EXPECT_EQ(serve_with(c.request, d.steps(c.summary_takes, c.summary)), c.output)
            << c.request;
    }
}

TEST(Dispatch, LateActionAnswerIsUnverified) {
    // The action takes 299 s; the request line was read 2 s before it started.
    Driven d;
    int calls = 0;
    AgentSteps s = d.steps(0s, {}, &calls);
    auto inner = s.action;
    s.action = [&d, inner](Action a, const std::shared_ptr<Input>& in, int out) {
        d.t += 2s;
        return inner(a, in, out);
    };
    EXPECT_EQ(serve_with("PRINT\nCONTINUE\n", s), "APPROVED\nUNVERIFIED\n");
    EXPECT_EQ(calls, 1);
}

// What a Linux customer reads names Linux and its own administrator prompt, never another
// system's.
TEST(HostTexts, TheElevatedActionsNameThisSystemsPrompt) {
    for (std::string_view text : {host::print_text(), host::power_text()}) {
        SCOPED_TRACE(text);
        EXPECT_NE(text.find("Linux"), std::string_view::npos);
        EXPECT_NE(text.find("password di amministratore"), std::string_view::npos);
        EXPECT_EQ(text.find("macOS"), std::string_view::npos);
        EXPECT_EQ(text.find("Mac"), std::string_view::npos);
        EXPECT_EQ(text.find("Windows"), std::string_view::npos);
    }
}

}  // namespace
}  // namespace qv::support
