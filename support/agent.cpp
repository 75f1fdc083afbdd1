#include "support/agent.h"

#include "common/net.h"
#include "support/approval.h"
#include "support/host.h"
#include "support/texts.h"

namespace qv::support {

std::string final_answer(const std::optional<std::string>& answer, Instant start, Instant now) {
    if (now - start > kWholeRequestLimit) return std::string(kUnverified);
    return answer.value_or(std::string(kUnavailable));
}

std::optional<std::string> summary_answer(const std::optional<Summary>& facts,
                                          std::string_view system, const ConfirmFn& confirm) {
    if (!facts) return std::nullopt;
    switch (confirm(summary_consent_text(system, *facts), kSummaryButton)) {
        case Consent::approved:
            break;
        case Consent::timed_out:
            return std::string(kNotConfirmed);
        case Consent::refused:
            return std::string(kDenied);
    }
    return summary_answer(*facts);
}

AgentSteps real_steps() {
    AgentSteps steps;
    steps.summary = [] {
        // QVCore closes the agent's input when the session that asked has ended meanwhile.
        return summary_answer(host::gather(), host::system_name(),
                              [](std::string_view text, std::string_view button) {
                                  return confirm(text, button, Input::standard()->fd());
                              });
    };
    steps.action = [](Action action, const std::shared_ptr<Input>& input,
                      int out) -> std::optional<std::string> {
        // Neither the customer's consent nor the administrator's password is asked for a power
        // reading that cannot work.
        if (action == Action::power && !host::power_counter()) return std::string(kUnavailable);
        return approval_flow(action, input, out);
    };
    return steps;
}

void serve(const std::shared_ptr<Input>& input, int out, const AgentSteps& steps) {
    auto word = receive(input, kRequestWait);
    if (!word) return;
    auto say = [out](std::string_view line) {
        (void)net::write_all(out, std::string(line) + "\n");
    };
    if (*word == kCheck) return say(kReady);
    // The agent serves the requests the customer consents to; those with administrator rights
    // go through the window instance.
    const auto row = requests::find(*word);
    if (!row || !row->polled || !row->consent) return say(kInvalid);

    Instant start = steps.now();
    std::optional<std::string> answer;
    if (!row->elevation) {
        answer = steps.summary();
    } else {
        answer = steps.action(*word == kPower ? Action::power : Action::print, input, out);
    }
    say(final_answer(answer, start, steps.now()));
}

}  // namespace qv::support
