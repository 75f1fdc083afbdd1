#include "app/sentences.h"

#include <array>
#include <utility>

#include "app/texts.h"

namespace qv::app {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kFailures{{
    {"BUSY", kBusy},
    {"OFFLINE", kOffline},
    {"INVALID", kInvalid},
    {"NO_ROUTE", kNoRoute},
    {"DENIED", kDenied},
    {"CANCELLED", kCancelled},
    {"UNAVAILABLE", kUnavailable},
    {"UNVERIFIED", kUnverified},
    {"AUTH_FAILED", kAuthFailed},
    {"COMMAND_FAILED", kCommandFailed},
    {"STATE_CHANGED", kStateChanged},
    {"ALREADY_RUNNING", kAlreadyRunning},
    {"NOT_CONFIRMED", kNotConfirmed},
}};

}  // namespace

std::optional<std::string_view> failure_sentence(std::string_view word) {
    for (const auto& [w, sentence] : kFailures) {
        if (w == word) return sentence;
    }
    return std::nullopt;
}

std::string result_text(std::string_view word, std::string_view answer) {
    if (auto failure = failure_sentence(answer)) return std::string(*failure);
    // RESULT gives the state once no result is stored: the result expired or the session changed.
    if (answer == "CONNECTED" || answer == "IDLE" || answer.empty()) return std::string(kNoOutcome);
    if (word == "CHECK" && answer.starts_with("READY ")) {
        return std::string(kCheckOk) + " (" + std::string(answer.substr(6)) + ")";
    }
    if (word == "SUMMARY") {  // one fact per line
        std::string text(kSummaryHeading);
        // A bare percentage says nothing on its own: it is named by the system it comes from.
        const std::string_view third = answer.starts_with("macOS ")     ? kSummaryLoad
                                       : answer.starts_with("Windows ") ? kSummaryBattery
                                                                        : std::string_view();
        std::string_view rest = answer;
        for (int fact = 1;; ++fact) {
            const size_t at = rest.find(" · ");
            if (fact == 3) text.append(third);
            text.append(rest.substr(0, at));
            if (at == std::string_view::npos) return text;
            text.push_back('\n');
            rest.remove_prefix(at + std::string_view(" · ").size());
        }
    }
    if (word == "POWER") {
        if (answer.starts_with("POWER CPU "))
            return std::string(kPowerCpu) + std::string(answer.substr(10));
        if (answer.starts_with("BATTERY "))
            return std::string(kBattery) + std::string(answer.substr(8));
        if (answer.starts_with("AC_ONLY")) return std::string(kAcOnly);
    }
    if (word == "PRINT" && answer == "PRINT_STARTED") return std::string(kPrintStarted);
    return std::string(answer);
}

}  // namespace qv::app
