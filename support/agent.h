// Agent mode of QVSupport: one request per process. Reads the request word, answers CHECK and
// unknown words at once, and for SUMMARY, POWER and PRINT applies the final answer rule: no
// answer is "UNAVAILABLE", and any answer later than 300 seconds after the request is
// "UNVERIFIED". Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "support/consent_client.h"
#include "support/receive.h"
#include "support/reports.h"

namespace qv::support {

inline constexpr Duration kRequestWait = std::chrono::seconds(8);
inline constexpr Duration kWholeRequestLimit = std::chrono::seconds(300);

// The answer to write for `answer`, given when the request started and the time now.
std::string final_answer(const std::optional<std::string>& answer, Instant start, Instant now);

// The summary steps: nothing when a value is missing (consent is then never asked), the answer
// line after approval, "NOT_CONFIRMED" when the customer did not answer in time, "DENIED"
// otherwise. `confirm` gets the consent text and button.
using ConfirmFn = std::function<Consent(std::string_view text, std::string_view button)>;
std::optional<std::string> summary_answer(const std::optional<Summary>& facts,
                                          std::string_view system, const ConfirmFn& confirm);

// What the dispatch stands on; the program wires the real ones.
struct AgentSteps {
    std::function<Instant()> now = qv::now;
    std::function<std::optional<std::string>()> summary;
    // POWER and PRINT; may write "APPROVED" on the output and read the go-ahead.
    std::function<std::optional<std::string>(Action, const std::shared_ptr<Input>&, int out)>
        action;
};
AgentSteps real_steps();

// Serves one request from `input`, writing its lines to `out`.
void serve(const std::shared_ptr<Input>& input, int out, const AgentSteps& steps);

}  // namespace qv::support
