// The desktop app's pure parts: status lines, the window's model, answer sentences, the
// PENDING → RESULT polling of a request.
#include <gtest/gtest.h>

#include <deque>

#include "app/model.h"
#include "app/request.h"
#include "app/sentences.h"
#include "app/status_line.h"
#include "app/texts.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;

StatusLine line(std::string_view text) {
    auto s = parse_status_line(text);
    EXPECT_TRUE(s) << text;
    return s.value_or(StatusLine{});
}

TEST(StatusLineTest, ParsesTheThreeFields) {
    auto s = line("12345678 false 0 0 \t\tPronto · crea o incolla un invito");
    EXPECT_EQ(s.pin, "12345678");
    EXPECT_FALSE(s.phone);
    EXPECT_EQ(s.surface, "");
    EXPECT_EQ(s.seen, 0u);
    EXPECT_FALSE(s.claim);
    EXPECT_EQ(s.invite, "");
    EXPECT_EQ(s.status, "Pronto · crea o incolla un invito");

    s = line("87654321 true browser 42 11112222 monitor manual\tQV2-abc\tInvito valido 3 minuti");
    EXPECT_TRUE(s.phone);
    EXPECT_EQ(s.surface, "browser");
    EXPECT_EQ(s.seen, 42u);
    ASSERT_TRUE(s.claim);
    EXPECT_EQ(s.claim->code, "11112222");
    EXPECT_EQ(s.claim->kind, "monitor");
    EXPECT_TRUE(s.claim->manual);
    EXPECT_EQ(s.invite, "QV2-abc");
    EXPECT_FALSE(line("87654321 true 0 3 11112222 browser view\t\t").claim->manual);
}

TEST(StatusLineTest, RefusesWhatIsNotAStatusLine) {
    for (std::string_view bad : {
             "", "Avvio non riuscito. Controlla se Quorvane è già aperto.",
             "12345678 false 0 0 \tonly two fields",
             "12345678 false 0 0 \ta\tb\tc",                   // four fields
             "1234567 false 0 0 \t\t",                         // seven-digit PIN
             "12345678 maybe 0 0 \t\t",                        // connected is true or false
             "12345678 false window 0 \t\t",                   // surface
             "12345678 false 0 -1 \t\t",                       // seen
             "12345678 false 0 0\t\t",                         // no blank before the tab
             "12345678 false 0 0 1111222 monitor view\t\t",    // code of seven digits
             "12345678 false 0 0 11112222 tab view\t\t",       // kind
             "12345678 false 0 0 11112222 monitor watch\t\t",  // mode
             "12345678 false 0 0 11112222 monitor\t\t",        // claim cut short
         }) {
        EXPECT_FALSE(parse_status_line(bad)) << bad;
    }
}

TEST(StatusLineTest, CheckWord) {
    EXPECT_EQ(check_word("Controlla invito e sessione · INVALID"), "INVALID");
    EXPECT_FALSE(check_word("Controlla invito e sessione · "));
    EXPECT_FALSE(check_word("Sessione terminata"));
}

TEST(SentencesTest, EveryFailureWordHasItsOwnItalianSentence) {
    std::vector<std::string_view> seen;
    for (std::string_view word : {"BUSY", "OFFLINE", "INVALID", "NO_ROUTE", "DENIED", "CANCELLED",
                                  "UNAVAILABLE", "UNVERIFIED", "AUTH_FAILED", "COMMAND_FAILED",
                                  "STATE_CHANGED", "ALREADY_RUNNING", "NOT_CONFIRMED"}) {
        auto s = failure_sentence(word);
        ASSERT_TRUE(s) << word;
        EXPECT_EQ(s->find(word), std::string_view::npos) << "no bare word in " << *s;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), *s), seen.end()) << word;
        seen.push_back(*s);
        EXPECT_EQ(result_text("SUMMARY", word), *s);
    }
    // Whole text, exact case.
    for (std::string_view other : {"DENIED ", "denied", "PENDING", "CLOSED", ""}) {
        EXPECT_FALSE(failure_sentence(other)) << other;
    }
}

TEST(SentencesTest, ResultsInWords) {
    struct Case {
        std::string_view word, answer, shown;
    } cases[] = {
        {"CHECK", "READY macOS 1.0",
         "Collegamento verificato · l’altro computer risponde (macOS 1.0)"},
        {"SUMMARY", "Linux 12 · 4 CPU · 3.5% · RAM 7900 MiB",
         "Riepilogo di sistema del cliente:\nLinux 12\n4 CPU\n3.5%\nRAM 7900 MiB"},
        {"SUMMARY", "macOS 14.5 · 8 CPU · 12.3% · RAM 16384 MiB · CUPS attivo",
         "Riepilogo di sistema del cliente:\nmacOS 14.5\n8 CPU\ncarico del processore 12.3%\n"
         "RAM 16384 MiB\nCUPS attivo"},
        {"SUMMARY", "Windows 10 · 4 CPU · n.d. · RAM libera 100/200 MiB",
         "Riepilogo di sistema del cliente:\nWindows 10\n4 CPU\nbatteria n.d.\n"
         "RAM libera 100/200 MiB"},
        {"SUMMARY", "macOS 14.5", "Riepilogo di sistema del cliente:\nmacOS 14.5"},
        {"POWER", "POWER CPU 5120 mW", "Consumo della CPU del cliente: 5120 mW"},
        {"POWER", "BATTERY 80%", "Batteria del cliente: 80%"},
        {"POWER", "AC_ONLY · Rete elettrica, nessuna batteria", kAcOnly},
        {"PRINT", "PRINT_STARTED", kPrintStarted},
        {"PRINT", "ALREADY_RUNNING", kAlreadyRunning},
        {"SUMMARY", "CONNECTED", kNoOutcome},  // the result expired before it was read
        {"POWER", "IDLE", kNoOutcome},         // the session was reset meanwhile
    };
    for (const auto& c : cases) EXPECT_EQ(result_text(c.word, c.answer), c.shown) << c.answer;
}

// A local control client that answers from a script and records the words sent.
struct Script {
    std::deque<qv::Result<std::string>> answers;
    std::vector<std::string> sent;
    Local client() {
        return [this](std::string_view word) -> qv::Result<std::string> {
            sent.emplace_back(word);
            if (answers.empty()) return qv::errc::unexpected_eof;
            auto a = std::move(answers.front());
            answers.pop_front();
            return a;
        };
    }
};

TEST(RequestTest, PendingIsFollowedByResultUntilTheAnswer) {
    Script s;
    s.answers = {std::string("PENDING"), std::string("PENDING"), std::string("PENDING"),
                 std::string("SUMMARY text")};
    std::vector<std::chrono::milliseconds> pauses;
    std::atomic<bool> stop{false};
    Reply r = run_request(
        "SUMMARY", s.client(), [&](auto ms) { pauses.push_back(ms); }, stop);
    EXPECT_TRUE(r.reached);
    EXPECT_EQ(r.text, "SUMMARY text");
    EXPECT_EQ(s.sent, (std::vector<std::string>{"SUMMARY", "RESULT", "RESULT", "RESULT"}));
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, kPollEvery));
}

TEST(RequestTest, RefusalsClientFailuresAndWordsWithoutResult) {
    std::atomic<bool> stop{false};
    auto none = [](auto) {};
    {  // a refusal comes at once and nothing is polled
        Script s;
        s.answers = {std::string("BUSY")};
        Reply r = run_request("POWER", s.client(), none, stop);
        EXPECT_EQ(r.text, "BUSY");
        EXPECT_EQ(s.sent.size(), 1u);
    }
    {  // VIEW answers PENDING but has no result to poll: the desktop session tells the rest
        Script s;
        s.answers = {std::string("PENDING")};
        Reply r = run_request("VIEW", s.client(), none, stop);
        EXPECT_EQ(r.text, "PENDING");
        EXPECT_EQ(s.sent.size(), 1u);
    }
    {  // the session program stops answering while polled
        Script s;
        s.answers = {std::string("PENDING"), qv::Result<std::string>(qv::errc::timed_out)};
        EXPECT_FALSE(run_request("CHECK", s.client(), none, stop).reached);
    }
    {  // stopped while polling: nothing more is sent
        Script s;
        s.answers = {std::string("PENDING"), std::string("PENDING")};
        std::atomic<bool> stopped{false};
        Reply r = run_request(
            "PRINT", s.client(), [&](auto) { stopped = true; }, stopped);
        EXPECT_FALSE(r.reached);
        EXPECT_EQ(s.sent.size(), 1u);
    }
}

TEST(JoinLineTest, TrimsAndRefusesLineBreaksInside) {
    EXPECT_EQ(join_line("  QV2-abc-def \n"), "peer JOIN QV2-abc-def");
    EXPECT_EQ(join_line("\tQV1-1.2.3.4:5-ab\r\n"), "peer JOIN QV1-1.2.3.4:5-ab");
    for (std::string_view bad : {"", "  \n", "QV2-abc\nstop", "QV2-abc\rapprove 1", "QV2\x01x"}) {
        EXPECT_FALSE(join_line(bad)) << bad;
    }
}

constexpr const char* kReady = "11112222 false 0 0 \t\tPronto · crea o incolla un invito";

struct ModelTest : ::testing::Test {
    Model m;
    qv::Instant t0 = qv::Instant{} + 1000s;
    void say(Line l, std::string_view text, qv::Instant at) { m.answered(l, line(text), at); }
    bool can(Action a) { return m.view(t0).can_act[static_cast<size_t>(a)]; }
};

TEST_F(ModelTest, StartingRunningEndedAndStartFailure) {
    EXPECT_EQ(m.view(t0).core, Core::starting);
    EXPECT_EQ(m.view(t0).status, kStarting);
    EXPECT_FALSE(m.view(t0).can_invite);
    m.core_ended();  // no status line came: it could not start
    EXPECT_EQ(m.view(t0).core, Core::start_failed);

    m.core_starting();
    say(Line::refresh, kReady, t0);
    auto v = m.view(t0);
    EXPECT_EQ(v.core, Core::running);
    EXPECT_EQ(v.pin, "11112222");
    EXPECT_EQ(v.status, "Pronto · crea o incolla un invito");
    EXPECT_TRUE(v.can_invite);
    EXPECT_TRUE(v.can_phone_stop);
    m.core_ended();
    v = m.view(t0);
    EXPECT_EQ(v.core, Core::ended);
    EXPECT_FALSE(v.can_invite);
    EXPECT_FALSE(v.can_phone_stop);
    EXPECT_EQ(v.pin, "");  // the PIN of a QVCore that has gone pairs nothing
}

TEST_F(ModelTest, CustomerInviteValidityCountsDownThenTheSessionStarts) {
    say(Line::refresh, kReady, t0);
    say(Line::invite,
        "11112222 false 0 0 \tQV2-x\tInvito valido 3 minuti · condividilo solo con il tecnico", t0);
    auto v = m.view(t0 + 15s);
    EXPECT_EQ(v.invite, "QV2-x");
    EXPECT_EQ(v.validity, "Valido ancora 2:45");
    EXPECT_TRUE(v.can_copy);
    EXPECT_TRUE(v.can_end);
    EXPECT_FALSE(v.can_invite);
    EXPECT_FALSE(v.can_connect);
    EXPECT_EQ(m.view(t0 + 171s).validity, "Valido ancora 0:09");
    EXPECT_EQ(m.view(t0 + 180s).validity, kInviteExpired);
    // Refreshes of the same invite keep its start.
    say(Line::refresh,
        "11112222 false 0 0 \tQV2-x\tInvito valido 3 minuti · condividilo solo con il tecnico",
        t0 + 60s);
    EXPECT_EQ(m.view(t0 + 61s).validity, "Valido ancora 1:59");

    say(Line::refresh, "11112222 false 0 0 \t\tRelay principale · sessione cifrata di 15 minuti",
        t0 + 70s);
    v = m.view(t0 + 70s);
    EXPECT_TRUE(v.customer_connected);
    EXPECT_TRUE(v.as_customer);
    EXPECT_TRUE(v.can_end);
    EXPECT_FALSE(can(Action::summary));  // the requests leave from the technician's computer
    say(Line::refresh, "11112222 false 0 0 \t\tSessione terminata", t0 + 80s);
    v = m.view(t0 + 80s);
    EXPECT_FALSE(v.customer_connected);
    EXPECT_FALSE(v.can_end);
    EXPECT_TRUE(v.can_invite);
}

TEST_F(ModelTest, FailureWordsOfACommandBecomeSentencesOnItsPage) {
    say(Line::refresh, kReady, t0);
    m.entry_changed(true);
    say(Line::join, "11112222 false 0 0 \t\tControlla invito e sessione · INVALID", t0);
    auto v = m.view(t0);
    EXPECT_EQ(v.technician_notice, kInvalid);
    EXPECT_EQ(v.status, "Pronto · crea o incolla un invito");  // the peer status is unchanged
    EXPECT_TRUE(v.can_connect);                                // nothing was started
    say(Line::direct, "11112222 false 0 0 \t\tControlla invito e sessione · NO_ROUTE", t0);
    EXPECT_EQ(m.view(t0).customer_notice, kNoRoute);
    EXPECT_TRUE(m.view(t0).customer_notice_failure);
    m.invite_copied();  // a success is told apart from the failures
    EXPECT_EQ(m.view(t0).customer_notice, kCopied);
    EXPECT_FALSE(m.view(t0).customer_notice_failure);
    EXPECT_TRUE(m.view(t0).can_invite);
    m.refused_invite();  // a pasted text with a line break inside is not sent at all
    EXPECT_EQ(m.view(t0).technician_notice, kInvalid);
}

TEST_F(ModelTest, TechnicianActionsFollowTheSession) {
    say(Line::refresh, kReady, t0);
    EXPECT_FALSE(m.view(t0).can_connect);  // nothing pasted yet
    m.entry_changed(true);
    EXPECT_TRUE(m.view(t0).can_connect);
    for (const auto& row : kActions) EXPECT_FALSE(can(row.action)) << row.word;

    say(Line::join, "11112222 false 0 0 \t\tConnessione in corso…", t0);
    EXPECT_FALSE(m.view(t0).can_connect);
    EXPECT_FALSE(can(Action::summary));
    EXPECT_TRUE(can(Action::stop));  // an attempt can be given up
    // A refresh answered before the JOIN was read does not undo it.
    say(Line::refresh, "11112222 false 0 0 \t\tConnessione in corso…", t0);
    say(Line::refresh, "11112222 false 0 0 \t\tDiretto · sessione cifrata di 15 minuti", t0);
    for (Action a : {Action::check, Action::summary, Action::power, Action::print, Action::view,
                     Action::control, Action::stop}) {
        EXPECT_TRUE(can(a)) << word_of(a);
    }
    EXPECT_FALSE(can(Action::end_screen));

    // One request at a time; disconnecting stays possible meanwhile.
    uint64_t ticket = m.request_started(Action::summary);
    EXPECT_EQ(m.view(t0).result, kWaitingAnswer);
    EXPECT_FALSE(can(Action::check));
    EXPECT_FALSE(can(Action::view));
    EXPECT_TRUE(can(Action::stop));
    m.request_done(ticket, Action::summary, {true, "DENIED"});
    EXPECT_EQ(m.view(t0).result, kDenied);
    EXPECT_TRUE(can(Action::check));
    ticket = m.request_started(Action::power);
    m.request_done(ticket, Action::power, {true, "POWER CPU 900 mW"});
    EXPECT_EQ(m.view(t0).result, "Consumo della CPU del cliente: 900 mW");
    ticket = m.request_started(Action::check);
    m.request_done(ticket, Action::check, {false, ""});
    EXPECT_EQ(m.view(t0).technician_notice, kNotAnswering);

    // A desktop session: only its end and the disconnection can work.
    ticket = m.request_started(Action::view);
    m.request_done(ticket, Action::view, {true, "PENDING"});
    EXPECT_EQ(m.view(t0).result, kDesktopRequested);
    EXPECT_TRUE(m.wants_screen_status());
    say(Line::refresh,
        "11112222 false 0 0 \t\tDesktop remoto · sola visione · 3 immagini · 0 input", t0);
    m.screen_status({true, "Desktop remoto · sola visione · 4 immagini · 0 input"});
    EXPECT_EQ(m.view(t0).screen_status, "Desktop remoto · sola visione · 4 immagini · 0 input");
    EXPECT_TRUE(can(Action::end_screen));
    EXPECT_TRUE(can(Action::stop));
    EXPECT_FALSE(can(Action::summary));
    EXPECT_FALSE(can(Action::control));
    say(Line::refresh, "11112222 false 0 0 \t\tDesktop terminato localmente", t0);
    EXPECT_FALSE(m.wants_screen_status());
    EXPECT_FALSE(can(Action::end_screen));
    EXPECT_TRUE(can(Action::summary));  // the peer session goes on

    // Disconnecting drops the request still polled.
    uint64_t polled = m.request_started(Action::print);
    uint64_t stop = m.request_started(Action::stop);
    m.request_done(stop, Action::stop, {true, "CLOSED"});
    m.request_done(polled, Action::print, {true, "IDLE"});
    EXPECT_EQ(m.view(t0).result, kDisconnected);
    say(Line::refresh, "11112222 false 0 0 \t\tSessione terminata", t0);
    for (const auto& row : kActions) EXPECT_FALSE(can(row.action)) << row.word;
    EXPECT_TRUE(m.view(t0).can_connect);
}

TEST_F(ModelTest, PairedPhoneBlocksThePeerLinkAndShowsTheClaim) {
    say(Line::refresh,
        "11112222 true 0 0 33334444 browser manual\t\tPronto · crea o incolla un invito", t0);
    auto v = m.view(t0);
    EXPECT_EQ(v.phone, kPhonePaired);
    EXPECT_EQ(v.seen, kSeenNone);  // no frame confirmed yet: no "n. 0"
    EXPECT_TRUE(v.claim);
    EXPECT_EQ(v.claim_code, "33334444");
    EXPECT_EQ(v.claim_details, "scheda del browser · con controllo dal telefono");
    EXPECT_TRUE(v.can_approve);
    EXPECT_FALSE(v.can_invite);  // every peer command but STOP answers BUSY
    EXPECT_FALSE(v.can_edit_invite);
    say(Line::refresh, "11112222 true monitor 7 \t\tPronto · crea o incolla un invito", t0);
    v = m.view(t0);
    EXPECT_FALSE(v.claim);
    EXPECT_FALSE(v.can_approve);
    EXPECT_EQ(v.sharing, kSharingMonitor);
    EXPECT_EQ(v.seen, "Ultima immagine confermata dal telefono: n. 7");
    m.core_ended();  // no PIN of a QVCore that has gone, and the phone part says why
    v = m.view(t0);
    EXPECT_EQ(v.pin, "");
    EXPECT_EQ(v.phone, kPhoneUnavailable);
}

}  // namespace
}  // namespace qv::app
