// QVConsent: the consent dialog ("TEXT" "BUTTON") or the privileged runner ("POWER", "PRINT").
// One result line on standard output; status 2 and no output for arguments it does not take.
// "--version" prints the version.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/net.h"
#include "common/version.h"
#include "consent/args.h"
#include "consent/dialog.h"
#include "consent/privileged.h"
#include "consent/texts.h"

namespace {

int say(std::string_view line) {
    std::string out(line);
    out.push_back('\n');
    return qv::net::write_all(1, out).ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qv::consent;
    if (qv::print_version_if_asked(argc, argv, "QVConsent")) return 0;
    qv::i18n::init("qvconsent");
    std::vector<std::string_view> args(argv + 1, argv + argc);
    Request request = parse_args(args);
    switch (request.job) {
        case Job::refuse:
            return 2;
        case Job::power:
            return say(run_privileged(Privileged::power));
        case Job::print:
            return say(run_privileged(Privileged::print));
        case Job::dialog:
            break;
    }
    // The caller reads the answer from standard output: once it has closed its end, nobody
    // waits for this dialog any more.
    DialogOptions options;
    options.gone = STDOUT_FILENO;
    auto answer = ask(request.text, request.button, options);
    // Without a display nothing was asked: no answer, which the caller takes as a refusal.
    if (!answer) return 1;
    switch (*answer) {
        case Answer::approved:
            return say(kYes);
        case Answer::timed_out:
            return say(kTimedOut);
        case Answer::refused:
            break;
    }
    return say(kNo);
}
