/*
 * Runs the helper as a child for one question or one action and turns the single line it prints
 * into a result. In confirm_with and elevated_with alike, a detached thread reads the pipe and
 * leaves what it found in a shared slot, while the caller waits on that slot up to its own limit
 * and kills the child if no line comes. A helper that cannot be found or started counts as a
 * refusal or as unavailable, never as success.
 */
#include "support/consent_client.h"

#include <algorithm>
#include <thread>

#include "common/child.h"
#include "common/utf8.h"
#include "support/io.h"
#include "support/reports.h"
#include "support/scan.h"
#include "support/texts.h"

namespace qv::support {
namespace {

// Just enough for "timeout" and its line feed, the longer of the two known answers.
constexpr size_t kConsentLineMax = 8;
constexpr size_t kPrivilegedLineMax = 100;

// Starts the helper and gives its output pipe, with a watch that reaps it.
struct Started {
    Fd out;
    std::shared_ptr<ChildWatch> watch;
};

std::optional<Started> start_helper(const std::string& helper, std::vector<std::string> args) {
    std::vector<std::string> argv{helper};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.in = Stream::null;
    options.out = Stream::pipe;
    options.err = Stream::null;
    auto child = spawn(argv, options);
    if (!child) return std::nullopt;
    return Started{std::move(child->out), ChildWatch::start(child->pid)};
}

// The reader gives up a little after the caller has, so it never outlives a killed child's pipe
// by long, even if something else held the pipe open.
constexpr Duration kReaderGrace = std::chrono::seconds(5);

}  // namespace

std::optional<std::string> consent_helper_path() {
    auto dir = executable_dir();
    if (!dir) return std::nullopt;
    return *dir + "/QVConsent";
}

Consent confirm(std::string_view text, std::string_view button, int gone) {
    auto helper = consent_helper_path();
    if (!helper) return Consent::refused;
    return confirm_with(*helper, text, button, kConsentAnswerLimit, gone);
}

Consent confirm_with(const std::string& helper, std::string_view text, std::string_view button,
                     Duration limit, int gone) {
    auto started = start_helper(helper, {std::string(text), std::string(button)});
    if (!started) return Consent::refused;
    // Shared by the caller and the detached thread, so it stays alive for whichever finishes last.
    auto slot = std::make_shared<OneShot<Consent>>();
    Instant reader_deadline = now() + limit + kReaderGrace;
    std::thread([out = std::move(started->out), slot, reader_deadline] {
        auto bytes = read_upto_line(out.get(), kConsentLineMax, reader_deadline);
        const std::string yes = std::string(consent_words::kYes) + "\n";
        const std::string late = std::string(consent_words::kTimedOut) + "\n";
        // The line feed is part of the match: a bare "yes" from a helper that died midway is a
        // refusal.
        slot->send(!bytes.ok()      ? Consent::refused
                   : *bytes == yes  ? Consent::approved
                   : *bytes == late ? Consent::timed_out
                                    : Consent::refused);
    }).detach();
    const Instant deadline = now() + limit;
    std::optional<Consent> answer;
    bool left = false;
    for (;;) {
        // Waits in slices of at most kGoneCheck, the last cut to the time left, so a hang-up is
        // noticed between slices. An answer already in the slot is taken before the hang-up is
        // looked at.
        answer = slot->wait_for(std::min(deadline - now(), kGoneCheck));
        if (answer || now() >= deadline) break;
        if (gone >= 0 && hung_up(gone)) {
            left = true;
            break;
        }
    }
    // Nothing within the limit: the customer did not answer in time.
    const Consent consent = answer ? *answer : left ? Consent::refused : Consent::timed_out;
    if (consent != Consent::approved) started->watch->kill();
    return consent;
}

std::string_view action_word(Action action) {
    return action == Action::power ? kPower : kPrint;
}

Elevated map_privileged_line(Action action, std::string_view line) {
    // OK is a success for print alone; a power reading must be a line that watts can read.
    if (action == Action::print && line == kOk) return {true, std::string(line)};
    if (line == kDenied || line == kAuthFailed || line == kCommandFailed) {
        return {false, std::string(line)};
    }
    if (action == Action::power && watts(line)) return {true, std::string(line)};
    return {false, std::string(kUnavailable)};
}

Elevated elevated(Action action) {
    auto helper = consent_helper_path();
    if (!helper) return {false, std::string(kUnavailable)};
    return elevated_with(*helper, action, kPrivilegedAnswerLimit);
}

Elevated elevated_with(const std::string& helper, Action action, Duration limit) {
    auto started = start_helper(helper, {std::string(action_word(action))});
    if (!started) return {false, std::string(kUnavailable)};
    using Line = std::optional<std::string>;
    auto slot = std::make_shared<OneShot<Line>>();
    Instant reader_deadline = now() + limit + kReaderGrace;
    std::thread([out = std::move(started->out), slot, reader_deadline] {
        auto bytes = read_upto_line(out.get(), kPrivilegedLineMax, reader_deadline);
        // A line without its line feed may have been cut short, so it is treated like no line.
        if (bytes.ok() && !bytes->empty() && bytes->back() == '\n') {
            slot->send(std::string(utf8::trim(utf8::lossy(*bytes))));
        } else {
            slot->send(std::nullopt);
        }
    }).detach();
    auto line = slot->wait_for(limit);
    // Empty outside means the limit passed, empty inside that the reader got no full line. Either
    // way the action may already have run, so the result is unverified; a helper that never
    // started gives unavailable instead.
    if (!line || !*line) {
        started->watch->kill();
        return {false, std::string(kUnverified)};
    }
    return map_privileged_line(action, **line);
}

}  // namespace qv::support
