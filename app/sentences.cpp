#include "app/sentences.h"

#include <array>
#include <utility>
#include <vector>

#include "app/texts.h"

namespace qv::app {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kFailures{{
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
    {"UNSUPPORTED", kUnsupported},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kUnsupportedRequests{{
    {"CHECK", kUnsupportedCheck},
    {"SUMMARY", kUnsupportedSummary},
    {"POWER", kUnsupportedPower},
    {"PRINT", kUnsupportedPrint},
    {"VIEW", kUnsupportedView},
    {"CONTROL", kUnsupportedControl},
}};

constexpr std::string_view kFactSeparator = " · ";

std::vector<std::string_view> facts_of(std::string_view answer) {
    std::vector<std::string_view> facts;
    for (;;) {
        const size_t at = answer.find(kFactSeparator);
        facts.push_back(answer.substr(0, at));
        if (at == std::string_view::npos) return facts;
        answer.remove_prefix(at + kFactSeparator.size());
    }
}

// A summary's first fact from an answer that may not name the customer's system: the version
// alone ("macOS 14.5", "Windows 10": the last word).
std::string version_fact(std::string_view words, std::string_view fact) {
    const size_t blank = fact.rfind(' ');
    return std::string(words).append(blank == std::string_view::npos ? fact
                                                                     : fact.substr(blank + 1));
}

// A fact of a summary as QVCore words it (the same words the callers of RESULT read), in the
// person's language: a whole fact, or the name before its figures.
constexpr std::array<const char*, 7> kWholeFacts{
    N_("CUPS n.d."),    N_("CUPS attivo"),   N_("CUPS su richiesta"),
    N_("stampa ferma"), N_("stampa attiva"), N_("stampa n.d."),
    N_("n.d.")};
constexpr std::array<const char*, 3> kFactNames{N_("disco libero "), N_("RAM libera "),
                                                N_("avvio ")};

std::string fact_text(std::string_view fact) {
    for (const char* whole : kWholeFacts) {
        if (fact == whole) return tr(whole);
    }
    for (std::string_view name : kFactNames) {
        if (fact.starts_with(name)) return std::string(tr(name)).append(fact.substr(name.size()));
    }
    return std::string(fact);
}

// One fact per line.
std::string summary_text(std::string_view answer, bool system_told) {
    auto facts = facts_of(answer);
    std::string text(tr(kSummaryHeading));
    for (size_t i = 0; i < facts.size(); ++i) {
        if (i > 0) text.push_back('\n');
        std::string_view fact = facts[i];
        if (i == 0 && !system_told) {
            text.append(version_fact(tr(kSummaryVersion), fact));
            continue;
        }
        // A bare figure says nothing on its own: it is named by the fact after it, which tells
        // the summary's format apart.
        if (i == 2 && facts.size() > 3) {
            if (facts[3].starts_with("RAM libera ")) {
                text.append(tr(kSummaryBattery));
            } else if (facts[3].starts_with("RAM ")) {
                text.append(tr(kSummaryLoad));
            }
        }
        text.append(fact_text(fact));
    }
    return text;
}

}  // namespace

std::optional<std::string_view> failure_sentence(std::string_view word) {
    for (const auto& [w, sentence] : kFailures) {
        if (w == word) return tr(sentence);
    }
    return std::nullopt;
}

std::string_view unsupported_sentence(std::string_view word) {
    for (const auto& [w, sentence] : kUnsupportedRequests) {
        if (w == word) return tr(sentence);
    }
    return tr(kUnsupported);
}

std::string result_text(std::string_view word, std::string_view answer, bool system_told) {
    if (answer == "UNSUPPORTED") return std::string(unsupported_sentence(word));
    // A power reading that did not come is no passing state: there is none to read there.
    if (word == "POWER" && answer == "UNAVAILABLE") return std::string(tr(kPowerUnavailable));
    if (auto failure = failure_sentence(answer)) return std::string(*failure);
    // RESULT gives the state once no result is stored: the result expired or the session changed.
    if (answer == "CONNECTED" || answer == "IDLE" || answer.empty())
        return std::string(tr(kNoOutcome));
    // "READY" alone: a computer of the second forms that told no system.
    if (word == "CHECK" && answer == "READY") return std::string(tr(kCheckOk));
    if (word == "CHECK" && answer.starts_with("READY ")) {
        if (!system_told) return std::string(tr(kCheckOk));
        return std::string(tr(kCheckOk)) + " (" + std::string(answer.substr(6)) + ")";
    }
    if (word == "SUMMARY") return summary_text(answer, system_told);
    if (word == "POWER") {
        if (answer.starts_with("POWER CPU "))
            return std::string(tr(kPowerCpu)) + std::string(answer.substr(10));
        if (answer.starts_with("BATTERY "))
            return std::string(tr(kBattery)) + std::string(answer.substr(8));
        if (answer.starts_with("AC_ONLY")) return std::string(tr(kAcOnly));
    }
    if (word == "PRINT" && answer == "PRINT_STARTED") return std::string(tr(kPrintStarted));
    return std::string(answer);
}

}  // namespace qv::app
