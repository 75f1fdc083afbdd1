// The desktop app's pure parts: status lines, the window's model, answer sentences, the
// PENDING → RESULT polling of a request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "app/last_page.h"
#include "app/model.h"
#include "app/request.h"
#include "app/sentences.h"
#include "app/status_line.h"
#include "app/texts.h"
#include "common/status_codes.h"
#include "core/src/peer/command.h"
#include "core/src/peer/run.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

StatusLine line(std::string_view text) {
    auto s = parse_status_line(text);
    EXPECT_TRUE(s) << text;
    return s.value_or(StatusLine{});
}

TEST(StatusLineTest, ParsesTheThreeFields) {
    auto s = line("12345678 false 0 0 \t\tPronto · crea o incolla un invito\tREADY");
    EXPECT_EQ(s.pin, "12345678");
    EXPECT_FALSE(s.phone);
    EXPECT_EQ(s.surface, "");
    EXPECT_EQ(s.seen, 0u);
    EXPECT_FALSE(s.claim);
    EXPECT_EQ(s.invite, "");
    EXPECT_EQ(s.status, "Pronto · crea o incolla un invito");

    s = line(
        "87654321 true browser 42 11112222 monitor manual\tQV2-abc\tInvito valido 3 "
        "minuti\tOFFERED");
    EXPECT_TRUE(s.phone);
    EXPECT_EQ(s.surface, "browser");
    EXPECT_EQ(s.seen, 42u);
    ASSERT_TRUE(s.claim);
    EXPECT_EQ(s.claim->code, "11112222");
    EXPECT_EQ(s.claim->kind, "monitor");
    EXPECT_TRUE(s.claim->manual);
    EXPECT_EQ(s.invite, "QV2-abc");
    EXPECT_FALSE(line("87654321 true 0 3 11112222 browser view\t\t\tREADY").claim->manual);

    // The file transfer and the PIN's state, when the line carries them.
    s = line(
        "12345678 false 0 0 \t\tInvio\tFILE_MOVING\tMOVING OUT 1048576 3000000 Invio di "
        "«a b.pdf» · 34 %\tPIN_SPENT");
    ASSERT_TRUE(s.file);
    EXPECT_EQ(s.file->phase, "MOVING");
    EXPECT_TRUE(s.file->outgoing);
    EXPECT_EQ(s.file->done, 1048576u);
    EXPECT_EQ(s.file->size, 3000000u);
    EXPECT_EQ(s.file->text, "Invio di «a b.pdf» · 34 %");
    EXPECT_FALSE(s.file->ended());
    EXPECT_TRUE(s.pin_spent);
    s = line("12345678 false 0 0 \t\t\tREADY\t\t");
    EXPECT_FALSE(s.file);
    EXPECT_FALSE(s.pin_spent);
    EXPECT_FALSE(s.session);

    // The session's time left and extensions.
    EXPECT_EQ(line("12345678 false 0 0 \t\t\tSESSION\t\t\t118 1 3").session,
              (SessionTime{118, 1, 3, false}));
    EXPECT_EQ(line("12345678 false 0 0 \t\t\tSESSION\t\t\t60 0 3 ASKED").session,
              (SessionTime{60, 0, 3, true}));
    EXPECT_EQ(line("12345678 false 0 0 \t\t\tSESSION\t\t\t900 0 0").session,
              (SessionTime{900, 0, 0, false}));
    EXPECT_FALSE(line("12345678 false 0 0 \t\t\tREADY\t\t\t").session);
}

TEST(StatusLineTest, RefusesWhatIsNotAStatusLine) {
    for (std::string_view bad : {
             "",
             "Avvio non riuscito. Controlla se Quorvane è già aperto.",
             "12345678 false 0 0 \tonly two fields",
             "12345678 false 0 0 \ta\tb",                             // three fields: no state word
             "12345678 false 0 0 \ta\tb\tREADY\tx",                   // a file field cut short
             "12345678 false 0 0 \t\t\tREADY\tMOVING OUT 9 8 Invio",  // more done than the size
             "12345678 false 0 0 \t\t\tREADY\tMOVING UP 1 8 Invio",   // neither OUT nor IN
             "12345678 false 0 0 \t\t\tREADY\t\tSPENT",               // an unknown PIN word
             "12345678 false 0 0 \t\t\tREADY\t\t\t\t",                // eight fields
             "12345678 false 0 0 \t\t\tSESSION\t\t\t118 1",           // the most left out
             "12345678 false 0 0 \t\t\tSESSION\t\t\t118 4 3",         // more used than the most
             "12345678 false 0 0 \t\t\tSESSION\t\t\t-1 0 3",          // time left
             "12345678 false 0 0 \t\t\tSESSION\t\t\t60 0 3 asked",    // an unknown word
             "12345678 false 0 0 \t\t\tready",                        // a state word is in capitals
             "12345678 false 0 0 \t\t\tREFUSED  BUSY",                // one blank at most
             "12345678 false 0 0 \t\t\t",                             // an empty state word
             "1234567 false 0 0 \t\t\tREADY",                         // seven-digit PIN
             "12345678 maybe 0 0 \t\t\tREADY",                        // connected is true or false
             "12345678 false window 0 \t\t\tREADY",                   // surface
             "12345678 false 0 -1 \t\t\tREADY",                       // seen
             "12345678 false 0 0\t\t\tREADY",                         // no blank before the tab
             "12345678 false 0 0 1111222 monitor view\t\t\tREADY",    // code of seven digits
             "12345678 false 0 0 11112222 tab view\t\t\tREADY",       // kind
             "12345678 false 0 0 11112222 monitor watch\t\t\tREADY",  // mode
             "12345678 false 0 0 11112222 monitor\t\t\tREADY",        // claim cut short
         }) {
        EXPECT_FALSE(parse_status_line(bad)) << bad;
    }
}

TEST(StatusLineTest, RefusedWord) {
    EXPECT_EQ(refused_word("REFUSED INVALID"), "INVALID");
    EXPECT_FALSE(refused_word("REFUSED"));
    EXPECT_FALSE(refused_word("REFUSED "));
    EXPECT_FALSE(refused_word("ENDED"));
    EXPECT_FALSE(refused_word("REFUSEDX BUSY"));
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
        EXPECT_EQ(result_text("SUMMARY", word, true), *s);
    }
    // Whole text, exact case.
    for (std::string_view other : {"DENIED ", "denied", "PENDING", "CLOSED", ""}) {
        EXPECT_FALSE(failure_sentence(other)) << other;
    }
}

TEST(SentencesTest, ResultsInWords) {
    // `told`: the answers of the session name the customer's own system (the second forms).
    struct Case {
        bool told;
        std::string_view word, answer, shown;
    } cases[] = {
        {true, "CHECK", "READY Debian GNU/Linux 12",
         "Collegamento verificato · l’altro computer risponde (Debian GNU/Linux 12)"},
        {true, "CHECK", "READY", kCheckOk},  // the other computer told no system
        {true, "SUMMARY",
         "Debian GNU/Linux 12 · 15 CPU · 12.3% · RAM 7900 MiB · disco libero 100/200 MiB · "
         "CUPS attivo",
         "Riepilogo di sistema del cliente:\nDebian GNU/Linux 12\n15 CPU\n"
         "carico del processore 12.3%\nRAM 7900 MiB\ndisco libero 100/200 MiB\nCUPS attivo"},
        {true, "SUMMARY", "macOS 14.5 · 8 CPU · 12.3% · RAM 16384 MiB · CUPS attivo",
         "Riepilogo di sistema del cliente:\nmacOS 14.5\n8 CPU\ncarico del processore 12.3%\n"
         "RAM 16384 MiB\nCUPS attivo"},
        // No reading at all: the customer's computer has none, and trying again changes nothing.
        {false, "POWER", "UNAVAILABLE", kPowerUnavailable},
        {true, "POWER", "UNAVAILABLE", kPowerUnavailable},
        {false, "PRINT", "UNAVAILABLE", kUnavailable},
        {true, "SUMMARY", "Versione 12 · 4 CPU · 3.5% · RAM 7900 MiB",  // no system told
         "Riepilogo di sistema del cliente:\nVersione 12\n4 CPU\ncarico del processore 3.5%\n"
         "RAM 7900 MiB"},
        // The bare figure is named only where the fact after it tells the format.
        {true, "SUMMARY", "Debian GNU/Linux 12 · 4 CPU · 3.5%",
         "Riepilogo di sistema del cliente:\nDebian GNU/Linux 12\n4 CPU\n3.5%"},
        {true, "SUMMARY", "Linux 12 · 4 CPU · 3.5% · disco libero 1/2 MiB",
         "Riepilogo di sistema del cliente:\nLinux 12\n4 CPU\n3.5%\ndisco libero 1/2 MiB"},
        {true, "SUMMARY", "Windows 10 · 4 CPU · n.d. · RAM libera 100/200 MiB",
         "Riepilogo di sistema del cliente:\nWindows 10\n4 CPU\nbatteria n.d.\n"
         "RAM libera 100/200 MiB"},
        // The first forms: every customer speaks one agent's format, whatever its system.
        {false, "CHECK", "READY macOS 1.0", kCheckOk},
        {false, "CHECK", "READY Windows 1.0", kCheckOk},
        {false, "SUMMARY",
         "macOS 12 · 15 CPU · 12.3% · RAM 7900 MiB · disco libero 100/200 MiB · CUPS attivo",
         "Riepilogo di sistema del cliente:\nversione del sistema 12\n15 CPU\n"
         "carico del processore 12.3%\nRAM 7900 MiB\ndisco libero 100/200 MiB\nCUPS attivo"},
        {false, "SUMMARY", "Windows 10 · 4 CPU · 80% · RAM libera 100/200 MiB · stampa attiva",
         "Riepilogo di sistema del cliente:\nversione del sistema 10\n4 CPU\nbatteria 80%\n"
         "RAM libera 100/200 MiB\nstampa attiva"},
        {false, "SUMMARY", "macOS 14.5",
         "Riepilogo di sistema del cliente:\nversione del sistema 14.5"},
        // Results that name no system read the same in both.
        {false, "POWER", "POWER CPU 5120 mW", "Consumo della CPU del cliente: 5120 mW"},
        {true, "POWER", "BATTERY 80%", "Batteria del cliente: 80%"},
        {false, "POWER", "AC_ONLY · Rete elettrica, nessuna batteria", kAcOnly},
        {true, "PRINT", "PRINT_STARTED", kPrintStarted},
        {false, "PRINT", "ALREADY_RUNNING", kAlreadyRunning},
        {true, "VIEW", "OFFLINE", kOffline},
        {true, "SUMMARY", "CONNECTED", kNoOutcome},  // the result expired before it was read
        {false, "POWER", "IDLE", kNoOutcome},        // the session was reset meanwhile
    };
    for (const auto& c : cases) {
        const std::string shown = result_text(c.word, c.answer, c.told);
        EXPECT_EQ(shown, c.shown) << c.answer;
        if (!c.told) {  // no system named that the customer may not have
            for (std::string_view system : {"macOS", "Windows", "Linux"})
                EXPECT_EQ(shown.find(system), std::string::npos) << shown;
        }
    }
}

TEST(SentencesTest, UnsupportedRequestsAreToldByName) {
    struct Case {
        std::string_view word, shown;
    } cases[] = {
        {"CHECK", kUnsupportedCheck}, {"SUMMARY", kUnsupportedSummary},
        {"POWER", kUnsupportedPower}, {"PRINT", kUnsupportedPrint},
        {"VIEW", kUnsupportedView},   {"CONTROL", kUnsupportedControl},
        {"RESULT", kUnsupported},  // any other request: the general sentence
    };
    std::vector<std::string_view> seen;
    for (const auto& c : cases) {
        for (bool told : {true, false})
            EXPECT_EQ(result_text(c.word, "UNSUPPORTED", told), c.shown);
        EXPECT_TRUE(c.shown.starts_with("L’altro computer non supporta ")) << c.shown;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), c.shown), seen.end()) << c.word;
        seen.push_back(c.shown);
    }
    EXPECT_EQ(failure_sentence("UNSUPPORTED"), kUnsupported);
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

constexpr std::string_view kKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::string_view kRoom = "0123456789abcdef0123456789abcdef";

TEST(JoinLineTest, InvitesLoseTheirWhiteSpaceCodesKeepOneBlankPerGap) {
    const std::string relay = "QVR-127.0.0.1:39390-" + std::string(kRoom) + "-" + std::string(kKey);
    const std::string half = relay.substr(0, 60), rest = relay.substr(60);
    struct Case {
        std::string pasted, sent;
    } cases[] = {
        // Invites: every white space goes, also inside the first forms.
        {"  " + relay + " \n", relay},
        {half + "\n" + rest, relay},            // broken over two lines by a mail program
        {half + "\r\n  " + rest, relay},        // …and indented by a reply
        {half + "\xc2\xa0" + rest, relay},      // a no-break space
        {half + "\xe2\x80\x8b" + rest, relay},  // a zero-width space at the wrap
        {half + "\xe2\x80\xa8" + rest, relay},  // a Unicode line separator
        {"QVD-[::1]:39391-\n" + std::string(kKey), "QVD-[::1]:39391-" + std::string(kKey)},
        {"QV2-abc-\r\ndef", "QV2-abc-def"},
        {"\tQV1-1.2.3.4:5-ab cd\r\n", "QV1-1.2.3.4:5-abcd"},
        // What followed a line break joins the invite: one command, which QVCore refuses.
        {"QV2-abc\nstop", "QV2-abcstop"},
        // Codes: a line break, a tab or a run of blanks between groups is one blank.
        {"1234 567 890 123", "1234 567 890 123"},
        {"1234-567-890-123", "1234-567-890-123"},
        {" 1234 567\n890 123\n", "1234 567 890 123"},
        {"1234\t567 \r\n 890  123", "1234 567 890 123"},
        {"1234567890123", "1234567890123"},
        {"1234 567 890 123 stop", "1234 567 890 123 stop"},  // one command: QVCore refuses it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_text(c.pasted), c.sent) << c.pasted;
        EXPECT_EQ(join_line(c.pasted), "peer JOIN " + c.sent) << c.pasted;
        EXPECT_EQ(join_text(c.sent), c.sent) << "put straight once is straight";
    }
}

TEST(RelayEntryTest, SavesTheCanonicalEndpointAndRefusesTheRest) {
    EXPECT_EQ(relay_entry("  Relay-1.Example.org:40000\n"), "relay-1.example.org:40000");
    EXPECT_EQ(relay_entry("[2001:DB8::7]:39390"), "[2001:db8::7]:39390");
    EXPECT_EQ(relay_entry("10.0.0.3:39390"), "10.0.0.3:39390");
    for (const char* bad : {"", "relay.example.org", "relay.example.org:80", "0.0.0.0:39390",
                            "relay example.org:39390"})
        EXPECT_EQ(relay_entry(bad), std::nullopt) << bad;
}

TEST(JoinLineTest, RefusesEmptyTextsAndControlCharacters) {
    for (std::string_view bad : {
             ""sv, "  \n\t"sv,
             "\xc2\xa0\xe2\x80\x8b"sv,  // only invisible white space
             "QV2\x01x"sv,
             "1234\0 567 890 123"sv,  // a NUL would end the line in QVCore's reader
             "QVR-abc\x7f"sv, "1234 567\x1b[2J"sv,
             "QVD-\xc2\x9b"
             "1m"sv,             // a C1 control (CSI)
             "QV2-\xff"sv,       // not UTF-8: QVCore ends on such a line
             "1234 \xe2\x80"sv,  // a sequence cut short
         }) {
        EXPECT_FALSE(join_text(bad)) << testing::PrintToString(std::string(bad));
        EXPECT_FALSE(join_line(bad)) << testing::PrintToString(std::string(bad));
    }
}

TEST(InviteFormTest, ProtocolOfEachForm) {
    struct Case {
        std::string_view text;
        std::optional<Protocol> protocol;
    } cases[] = {
        {"QVR-127.0.0.1:39390-ab-cd", Protocol::second},
        {"QVD-[::1]:39391-cd", Protocol::second},
        {"1234 567 890 123", Protocol::second},
        {"1234-567-890-123", Protocol::second},
        {"QV1-1.2.3.4:5-ab", Protocol::first},
        {"QV2-ab-cd", Protocol::first},
        {"", std::nullopt},
        {"QV3-ab", std::nullopt},
        {"qvr-ab", std::nullopt},  // QVCore reads the prefixes in capitals only
        {"1234 abc", std::nullopt},
        {"-1234", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(protocol_of(c.text), c.protocol) << c.text;
}

TEST(InviteFormTest, SplitsACodeFromItsLongForm) {
    const std::string relay =
        "QVR-relay.example.org:39390-" + std::string(kRoom) + "-" + std::string(kKey);
    const std::string v6 =
        "QVR-[2001:db8::1]:39390-" + std::string(kRoom) + "-" + std::string(kKey);
    const std::string direct = "QVD-192.168.1.20:40123-" + std::string(kKey);
    struct Case {
        std::string field, code, invite;
    } cases[] = {
        {"1234 567 890 123 " + relay, "1234 567 890 123", relay},
        {"1234 567 890 123 " + v6, "1234 567 890 123", v6},
        {relay, "", relay},
        {direct, "", direct},
        {"QV2-ab-cd", "", "QV2-ab-cd"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        Offer o = split_offer(c.field);
        EXPECT_EQ(o.code, c.code) << c.field;
        EXPECT_EQ(o.invite, c.invite) << c.field;
    }
}

constexpr const char* kReady = "11112222 false 0 0 \t\tPronto · crea o incolla un invito\tREADY";

struct ModelTest : ::testing::Test {
    Model m;
    qv::Instant t0 = qv::Instant{} + 1000s;
    void say(Line l, std::string_view text, qv::Instant at) { m.answered(l, line(text), at); }
    bool can(Action a) { return m.view(t0).can_act[static_cast<size_t>(a)]; }
    // A fresh window whose technician joined `invite` and is in session through the relay.
    void in_session(std::string_view invite) {
        m = Model{};
        say(Line::refresh, kReady, t0);
        m.entry_changed(true);
        m.answered(Line::join, line("11112222 false 0 0 \t\tConnessione in corso…\tCONNECTING"), t0,
                   invite);
        say(Line::refresh,
            "11112222 false 0 0 \t\tRelay principale · sessione cifrata di 15 minuti\tSESSION", t0);
    }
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
        "11112222 false 0 0 \tQV2-x\tInvito valido 3 minuti · condividilo solo con il "
        "tecnico\tOFFERED",
        t0);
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
        "11112222 false 0 0 \tQV2-x\tInvito valido 3 minuti · condividilo solo con il "
        "tecnico\tOFFERED",
        t0 + 60s);
    EXPECT_EQ(m.view(t0 + 61s).validity, "Valido ancora 1:59");

    say(Line::refresh,
        "11112222 false 0 0 \t\tRelay principale · sessione cifrata di 15 minuti\tSESSION",
        t0 + 70s);
    v = m.view(t0 + 70s);
    EXPECT_TRUE(v.customer_connected);
    EXPECT_TRUE(v.as_customer);
    EXPECT_TRUE(v.can_end);
    EXPECT_FALSE(can(Action::summary));  // the requests leave from the technician's computer
    say(Line::refresh, "11112222 false 0 0 \t\tSessione terminata\tENDED", t0 + 80s);
    v = m.view(t0 + 80s);
    EXPECT_FALSE(v.customer_connected);
    EXPECT_FALSE(v.can_end);
    EXPECT_TRUE(v.can_invite);
}

TEST_F(ModelTest, CodeOnOfferIsShownApartFromTheLongFormToCopy) {
    const std::string relay = "QVR-127.0.0.1:39390-" + std::string(kRoom) + "-" + std::string(kKey);
    const std::string offer = "11112222 false 0 0 \t1234 567 890 123 " + relay +
                              "\tInvito valido 3 minuti · condividilo solo con il tecnico\tOFFERED";
    say(Line::refresh, kReady, t0);
    say(Line::invite, offer, t0);
    auto v = m.view(t0 + 1s);
    EXPECT_EQ(v.code, "1234 567 890 123");
    EXPECT_EQ(v.invite, relay);
    EXPECT_EQ(v.validity, "Valido ancora 2:59");
    EXPECT_TRUE(v.can_copy);
    EXPECT_TRUE(v.can_end);
    EXPECT_FALSE(v.can_invite);
    say(Line::refresh, offer, t0 + 30s);  // the same offer keeps its start
    EXPECT_EQ(m.view(t0 + 30s).validity, "Valido ancora 2:30");

    // A direct invite has no code: the invite alone.
    say(Line::stop, "11112222 false 0 0 \t\tSessione terminata\tENDED", t0 + 40s);
    EXPECT_EQ(m.view(t0 + 40s).code, "");
    EXPECT_TRUE(m.view(t0 + 40s).can_invite);
    const std::string direct = "QVD-192.168.1.20:40123-" + std::string(kKey);
    say(Line::direct,
        "11112222 false 0 0 \t" + direct +
            "\tInvito valido 3 minuti · condividilo solo con il tecnico\tOFFERED",
        t0 + 50s);
    v = m.view(t0 + 50s);
    EXPECT_EQ(v.code, "");
    EXPECT_EQ(v.invite, direct);
    EXPECT_EQ(v.validity, "Valido ancora 3:00");  // a new offer counts from its own start
}

TEST_F(ModelTest, WrongCodeEndsTheOfferWithAFailureNoticeAndANewOneCanBeMade) {
    const std::string relay = "QVR-127.0.0.1:39390-" + std::string(kRoom) + "-" + std::string(kKey);
    const std::string offer = "11112222 false 0 0 \t1234 567 890 123 " + relay +
                              "\tInvito valido 3 minuti · condividilo solo con il tecnico\tOFFERED";
    say(Line::refresh, kReady, t0);
    say(Line::invite, offer, t0);
    m.invite_copied();
    say(Line::refresh, "11112222 false 0 0 \t\tCodice errato · crea un nuovo invito\tWRONG_CODE",
        t0 + 20s);
    auto v = m.view(t0 + 20s);
    EXPECT_EQ(v.status, peer::kWrongCodeText);
    EXPECT_EQ(v.customer_notice, kWrongCodeNotice);
    EXPECT_TRUE(v.customer_notice_failure);
    EXPECT_EQ(v.code, "");
    EXPECT_EQ(v.invite, "");
    EXPECT_EQ(v.validity, "");
    EXPECT_FALSE(v.can_copy);
    EXPECT_FALSE(v.can_end);  // nothing is left to end
    EXPECT_TRUE(v.can_invite);
    EXPECT_TRUE(v.can_edit_invite);
    // Later refreshes of the same status leave the notice as it is (a copy told since stays).
    m.invite_copied();
    say(Line::refresh, "11112222 false 0 0 \t\tCodice errato · crea un nuovo invito\tWRONG_CODE",
        t0 + 21s);
    EXPECT_EQ(m.view(t0 + 21s).customer_notice, kCopied);
    // A new offer clears the notice.
    say(Line::invite,
        "11112222 false 0 0 \t9876 543 210 987 " + relay +
            "\tInvito valido 3 minuti · condividilo solo con il tecnico\tOFFERED",
        t0 + 30s);
    v = m.view(t0 + 30s);
    EXPECT_EQ(v.code, "9876 543 210 987");
    EXPECT_EQ(v.customer_notice, "");
}

TEST_F(ModelTest, ResultsNameTheSystemOnlyInSessionsOfTheSecondForms) {
    const std::string relay = "QVR-127.0.0.1:39390-" + std::string(kRoom) + "-" + std::string(kKey);
    struct Case {
        std::string joined;
        std::string_view check, summary_first_line;
    } cases[] = {
        {"1234 567 890 123", "(Debian GNU/Linux 12)", "Debian GNU/Linux 12"},
        {relay, "(Debian GNU/Linux 12)", "Debian GNU/Linux 12"},
        {"QVD-10.0.0.2:40000-" + std::string(kKey), "(Debian GNU/Linux 12)", "Debian GNU/Linux 12"},
        {"QV2-" + std::string(kRoom) + "-" + std::string(kKey), "", "versione del sistema 12"},
        {"QV1-10.0.0.2:40000-" + std::string(kKey), "", "versione del sistema 12"},
    };
    for (const auto& c : cases) {
        in_session(c.joined);
        const bool second = !c.check.empty();
        uint64_t ticket = m.request_started(Action::check, t0);
        m.request_done(ticket, Action::check,
                       {true, second ? "READY Debian GNU/Linux 12" : "READY macOS 1.0"}, t0);
        EXPECT_EQ(m.view(t0).result,
                  second ? std::string(kCheckOk) + " " + std::string(c.check) : kCheckOk)
            << c.joined;
        ticket = m.request_started(Action::summary, t0);
        m.request_done(ticket, Action::summary,
                       {true, std::string(second ? "Debian GNU/Linux 12" : "macOS 12") +
                                  " · 15 CPU · 12.3% · RAM 7900 MiB"},
                       t0);
        EXPECT_EQ(m.view(t0).result, std::string(kSummaryHeading) +
                                         std::string(c.summary_first_line) +
                                         "\n15 CPU\ncarico del processore 12.3%\nRAM 7900 MiB")
            << c.joined;
        // QVCore shows the stored result as the status meanwhile; the window shows it in words
        // below the buttons only, the session above.
        say(Line::refresh,
            std::string("11112222 false 0 0 \t\t") + (second ? "Debian GNU/Linux 12" : "macOS 12") +
                " · 15 CPU · 12.3% · RAM 7900 MiB\tRESULT",
            t0);
        EXPECT_EQ(m.view(t0).status, peer::kRelaySessionText) << c.joined;
        // A request the other computer does not offer, a desktop one among them.
        ticket = m.request_started(Action::view, t0);
        m.request_done(ticket, Action::view, {true, "UNSUPPORTED"}, t0);
        EXPECT_EQ(m.view(t0).result, kUnsupportedView);
        EXPECT_FALSE(m.wants_screen_status());
        EXPECT_TRUE(can(Action::summary));
    }
    // A JOIN that was refused leaves the session it did not replace as it was.
    m.answered(Line::join,
               line("11112222 false 0 0 \t\tControlla invito e sessione · BUSY\tREFUSED BUSY"), t0,
               "1234 567 890 123");
    uint64_t ticket = m.request_started(Action::check, t0);
    m.request_done(ticket, Action::check, {true, "READY macOS 1.0"}, t0);
    EXPECT_EQ(m.view(t0).result, kCheckOk);
}

TEST_F(ModelTest, FailureWordsOfACommandBecomeSentencesOnItsPage) {
    say(Line::refresh, kReady, t0);
    m.entry_changed(true);
    say(Line::join, "11112222 false 0 0 \t\tControlla invito e sessione · INVALID\tREFUSED INVALID",
        t0);
    auto v = m.view(t0);
    EXPECT_EQ(v.technician_notice, kInvalid);
    EXPECT_EQ(v.status, "Pronto · crea o incolla un invito");  // the peer status is unchanged
    EXPECT_TRUE(v.can_connect);                                // nothing was started
    m.entry_changed(true);  // the technician corrects the text: the notice was about the old one
    EXPECT_EQ(m.view(t0).technician_notice, "");
    say(Line::direct,
        "11112222 false 0 0 \t\tControlla invito e sessione · NO_ROUTE\tREFUSED NO_ROUTE", t0);
    EXPECT_EQ(m.view(t0).customer_notice, kNoRoute);
    EXPECT_TRUE(m.view(t0).customer_notice_failure);
    m.invite_copied();  // a success is told apart from the failures
    EXPECT_EQ(m.view(t0).customer_notice, kCopied);
    EXPECT_FALSE(m.view(t0).customer_notice_failure);
    EXPECT_TRUE(m.view(t0).can_invite);
    m.refused_invite();  // a pasted text join_line refuses is not sent at all
    EXPECT_EQ(m.view(t0).technician_notice, kInvalid);
}

TEST_F(ModelTest, TechnicianActionsFollowTheSession) {
    say(Line::refresh, kReady, t0);
    EXPECT_FALSE(m.view(t0).can_connect);  // nothing pasted yet
    m.entry_changed(true);
    EXPECT_TRUE(m.view(t0).can_connect);
    for (const auto& row : kActions) EXPECT_FALSE(can(row.action)) << row.word;

    say(Line::join, "11112222 false 0 0 \t\tConnessione in corso…\tCONNECTING", t0);
    EXPECT_FALSE(m.view(t0).can_connect);
    EXPECT_FALSE(can(Action::summary));
    EXPECT_TRUE(can(Action::stop));  // an attempt can be given up
    // A refresh answered before the JOIN was read does not undo it.
    say(Line::refresh, "11112222 false 0 0 \t\tConnessione in corso…\tCONNECTING", t0);
    say(Line::refresh, "11112222 false 0 0 \t\tDiretto · sessione cifrata di 15 minuti\tSESSION",
        t0);
    for (Action a : {Action::check, Action::summary, Action::power, Action::print, Action::view,
                     Action::control, Action::stop}) {
        EXPECT_TRUE(can(a)) << word_of(a);
    }
    EXPECT_FALSE(can(Action::end_screen));

    // One request at a time; disconnecting stays possible meanwhile.
    uint64_t ticket = m.request_started(Action::summary, t0);
    EXPECT_EQ(m.view(t0).result, kWaitingAnswer);
    EXPECT_FALSE(can(Action::check));
    EXPECT_FALSE(can(Action::view));
    EXPECT_TRUE(can(Action::stop));
    m.request_done(ticket, Action::summary, {true, "DENIED"}, t0);
    EXPECT_EQ(m.view(t0).result, kDenied);
    EXPECT_TRUE(can(Action::check));
    ticket = m.request_started(Action::power, t0);
    m.request_done(ticket, Action::power, {true, "POWER CPU 900 mW"}, t0);
    EXPECT_EQ(m.view(t0).result, "Consumo della CPU del cliente: 900 mW");
    ticket = m.request_started(Action::check, t0);
    m.request_done(ticket, Action::check, {false, ""}, t0);
    EXPECT_EQ(m.view(t0).technician_notice, kNotAnswering);

    // A desktop session: only its end and the disconnection can work.
    ticket = m.request_started(Action::view, t0);
    m.request_done(ticket, Action::view, {true, "PENDING"}, t0);
    EXPECT_EQ(m.view(t0).result, kDesktopRequested);
    EXPECT_TRUE(m.wants_screen_status());
    say(Line::refresh,
        "11112222 false 0 0 \t\tDesktop remoto · sola visione · 3 immagini · 0 input\tDESKTOP_VIEW",
        t0);
    m.screen_status({true, "Desktop remoto · sola visione · 4 immagini · 0 input"});
    EXPECT_EQ(m.view(t0).screen_status, "Desktop remoto · sola visione · 4 immagini · 0 input");
    EXPECT_TRUE(m.view(t0).compact);  // the page makes room for the viewer
    EXPECT_TRUE(can(Action::end_screen));
    EXPECT_TRUE(can(Action::stop));
    EXPECT_FALSE(can(Action::summary));
    EXPECT_FALSE(can(Action::control));
    say(Line::refresh, "11112222 false 0 0 \t\tDesktop terminato localmente\tDESKTOP_ENDED", t0);
    EXPECT_FALSE(m.view(t0).compact);
    EXPECT_FALSE(m.wants_screen_status());
    EXPECT_FALSE(can(Action::end_screen));
    EXPECT_TRUE(can(Action::summary));  // the peer session goes on

    // Disconnecting drops the request still polled.
    uint64_t polled = m.request_started(Action::print, t0);
    uint64_t stop = m.request_started(Action::stop, t0);
    m.request_done(stop, Action::stop, {true, "CLOSED"}, t0);
    m.request_done(polled, Action::print, {true, "IDLE"}, t0);
    EXPECT_EQ(m.view(t0).result, kDisconnected);
    say(Line::refresh, "11112222 false 0 0 \t\tSessione terminata\tENDED", t0);
    for (const auto& row : kActions) EXPECT_FALSE(can(row.action)) << row.word;
    EXPECT_TRUE(m.view(t0).can_connect);
}

TEST_F(ModelTest, ALostLinkKeepsTheSessionUntilItGivesUp) {
    say(Line::refresh, kReady, t0);
    m.entry_changed(true);
    say(Line::join, "11112222 false 0 0 \t\tConnessione in corso…\tCONNECTING", t0);
    say(Line::refresh,
        std::string("11112222 false 0 0 \t\t") + peer::kRelaySessionText + "\tSESSION", t0);
    say(Line::refresh,
        std::string("11112222 false 0 0 \t\t") + peer::kReconnectingText + "95 s\tRECONNECTING",
        t0 + 10s);
    EXPECT_EQ(m.view(t0 + 10s).status, "Connessione persa · riconnessione… 95 s");
    EXPECT_TRUE(can(Action::check));  // asked now, answered once the link is back
    EXPECT_TRUE(can(Action::stop));
    EXPECT_FALSE(m.view(t0 + 10s).can_connect);
    say(Line::refresh, std::string("11112222 false 0 0 \t\t") + peer::kLostJoinerText + "\tLOST",
        t0 + 130s);
    for (const auto& row : kActions) EXPECT_FALSE(can(row.action)) << row.word;
    EXPECT_TRUE(m.view(t0 + 130s).can_connect);
}

TEST_F(ModelTest, PairedPhoneBlocksThePeerLinkAndShowsTheClaim) {
    say(Line::refresh,
        "11112222 true 0 0 33334444 browser manual\t\tPronto · crea o incolla un invito\tREADY",
        t0);
    auto v = m.view(t0);
    EXPECT_EQ(v.phone, kPhonePaired);
    EXPECT_EQ(v.seen, kSeenNone);  // no frame confirmed yet: no "n. 0"
    EXPECT_TRUE(v.claim);
    EXPECT_EQ(v.claim_code, "33334444");
    EXPECT_EQ(v.claim_details, "scheda del browser · con controllo dal telefono");
    EXPECT_TRUE(v.can_approve);
    EXPECT_FALSE(v.can_invite);  // every peer command but STOP answers BUSY
    EXPECT_FALSE(v.can_edit_invite);
    say(Line::refresh, "11112222 true monitor 7 \t\tPronto · crea o incolla un invito\tREADY", t0);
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

// The window acts on the state words alone: with every status text reworded (as another
// language or a new sentence would), pairing, a desktop session, a refusal, a wrong code and
// the end work as they do with today's texts, and the reworded texts are what is shown.
TEST_F(ModelTest, RewordedStatusTextsChangeNothingButWhatIsShown) {
    auto status = [](std::string_view invite, std::string_view text, std::string_view code) {
        return "11112222 false 0 0 \t" + std::string(invite) + "\t" + std::string(text) + "\t" +
               std::string(code);
    };
    say(Line::refresh, status("", "Ready, any words", "READY"), t0);
    m.entry_changed(true);
    EXPECT_TRUE(m.view(t0).can_connect);
    say(Line::join, status("", "Joining, any words", "CONNECTING"), t0);
    EXPECT_FALSE(m.view(t0).can_connect);
    say(Line::refresh, status("", "Connected, any words", "SESSION"), t0);
    EXPECT_TRUE(can(Action::check));
    EXPECT_EQ(m.view(t0).status, "Connected, any words");
    say(Line::refresh, status("", "Watching, any words", "DESKTOP_VIEW"), t0);
    EXPECT_TRUE(m.wants_screen_status());
    EXPECT_FALSE(can(Action::check));
    EXPECT_TRUE(can(Action::end_screen));
    EXPECT_EQ(m.view(t0).status, "Connected, any words");  // the desktop is told below
    say(Line::refresh, status("", "Desktop over, any words", "DESKTOP_ENDED"), t0);
    EXPECT_FALSE(m.wants_screen_status());
    EXPECT_TRUE(can(Action::check));
    say(Line::join, status("", "Refused, any words", "REFUSED BUSY"), t0);
    EXPECT_EQ(m.view(t0).technician_notice, kBusy);
    say(Line::refresh, status("", "Over, any words", "ENDED"), t0);
    EXPECT_FALSE(can(Action::check));
    EXPECT_TRUE(m.view(t0).can_connect);

    Model customer;
    customer.answered(Line::invite, line(status("1234 567 890 123 QVR-x", "Offered", "OFFERED")),
                      t0);
    customer.answered(Line::refresh, line(status("", "Some words", "WRONG_CODE")), t0);
    EXPECT_EQ(customer.view(t0).customer_notice, kWrongCodeNotice);
    EXPECT_TRUE(customer.view(t0).can_invite);
}

// The relay did not answer: the customer who pressed «Crea invito» is told so, not that an
// invite expired; the technician whose code could not be met likewise.
TEST_F(ModelTest, AnUnreachableRelayIsToldAsSuch) {
    say(Line::refresh, kReady, t0);
    say(Line::invite,
        "11112222 false 0 0 \t1234 567 890 123 QVR-x\tInvito valido 3 minuti · condividilo solo "
        "con il tecnico\tOFFERED",
        t0);
    say(Line::refresh, std::string("11112222 false 0 0 \t\t") + peer::kFailedText + "\tRELAY_DOWN",
        t0 + 1s);
    auto v = m.view(t0 + 1s);
    EXPECT_EQ(v.customer_notice, kRelayDown);
    EXPECT_TRUE(v.customer_notice_failure);
    EXPECT_TRUE(v.can_invite);
    EXPECT_EQ(v.invite, "");

    Model technician;
    technician.entry_changed(true);
    technician.answered(Line::join,
                        line("11112222 false 0 0 \t\tConnessione in corso…\tCONNECTING"), t0,
                        "1234 567 890 123");
    technician.answered(
        Line::refresh,
        line(std::string("11112222 false 0 0 \t\t") + peer::kRelayDownText + "\tRELAY_DOWN"),
        t0 + 1s);
    EXPECT_EQ(technician.view(t0 + 1s).technician_notice, kRelayDownJoin);
    EXPECT_TRUE(technician.view(t0 + 1s).can_connect);
}

// The technician's status line never shows a stored result's raw words: the outcome is told in
// words below the buttons, the status keeps naming the session.
TEST_F(ModelTest, TheStatusLineShowsNoRawResultWords) {
    say(Line::refresh, kReady, t0);
    m.entry_changed(true);
    say(Line::join, "11112222 false 0 0 \t\tConnessione in corso…\tCONNECTING", t0);
    say(Line::refresh,
        "11112222 false 0 0 \t\tRelay principale · sessione cifrata di 15 minuti\tSESSION", t0);
    for (std::string_view raw :
         {"READY macOS 1.0", "UNAVAILABLE", "DENIED",
          "macOS 14.5 · 8 CPU · 3.0% · RAM 16384 MiB · disco libero 1/2 MiB"}) {
        say(Line::refresh, "11112222 false 0 0 \t\t" + std::string(raw) + "\tRESULT", t0);
        EXPECT_EQ(m.view(t0).status, "Relay principale · sessione cifrata di 15 minuti") << raw;
    }
    say(Line::refresh, "11112222 false 0 0 \t\tIn attesa di consenso o risposta…\tWAITING", t0);
    EXPECT_EQ(m.view(t0).status, "Relay principale · sessione cifrata di 15 minuti");
}

// A consent left unanswered is a time-out, not a refusal: protocol 2 says so with its own word;
// a session of the first forms answers it with the refusal word, which can only be a time-out
// once the dialog's three minutes have passed (for the summary, whose consent is the only
// question; a power reading or the print service still ask for the administrator's password
// after consent, which can be refused later).
TEST_F(ModelTest, AConsentLeftUnansweredIsNotToldAsARefusal) {
    struct Case {
        std::string joined;
        Action action;
        std::string answer;
        std::chrono::seconds after;
        std::string_view shown;
    };
    const std::string relay = "QVR-127.0.0.1:39390-" + std::string(kRoom) + "-" + std::string(kKey);
    const std::string first = "QV2-" + std::string(kRoom) + "-" + std::string(kKey);
    for (const Case& c : std::vector<Case>{
             {relay, Action::summary, "NOT_CONFIRMED", 181s, kNotConfirmed},
             {relay, Action::power, "NOT_CONFIRMED", 181s, kNotConfirmed},
             {relay, Action::summary, "DENIED", 181s, kDenied},  // protocol 2 tells time-outs
             {first, Action::summary, "DENIED", 180s, kNotConfirmed},
             {first, Action::summary, "DENIED", 179s, kDenied},
             {first, Action::print, "DENIED", 200s, kDeniedOrLate},
             {first, Action::power, "DENIED", 20s, kDenied},
         }) {
        SCOPED_TRACE(c.joined.substr(0, 3) + " " + c.answer + " " +
                     std::to_string(c.after.count()));
        in_session(c.joined);
        const uint64_t ticket = m.request_started(c.action, t0);
        m.request_done(ticket, c.action, {true, c.answer}, t0 + c.after);
        EXPECT_EQ(m.view(t0 + c.after).result, c.shown);
    }
}

// What was told of an invite, a request or a desktop goes once it no longer holds.
TEST_F(ModelTest, NoStaleTexts) {
    const std::string session =
        "11112222 false 0 0 \t\tRelay principale · sessione cifrata di 15 minuti\tSESSION";
    // The technician's desktop request: told until the desktop shows, and gone with the session.
    say(Line::refresh, kReady, t0);
    m.entry_changed(true);
    say(Line::join, "11112222 false 0 0 \t\tConnessione in corso…\tCONNECTING", t0);
    say(Line::refresh, session, t0);
    uint64_t ticket = m.request_started(Action::view, t0);
    m.request_done(ticket, Action::view, {true, "PENDING"}, t0);
    EXPECT_EQ(m.view(t0).result, kDesktopRequested);
    say(Line::refresh,
        "11112222 false 0 0 \t\tDesktop · in attesa di consenso locale\tDESKTOP_WAITING", t0);
    EXPECT_EQ(m.view(t0).result, kDesktopRequested);
    say(Line::refresh,
        "11112222 false 0 0 \t\tDesktop remoto · sola visione · 3 immagini · 0 input\tDESKTOP_VIEW",
        t0);
    EXPECT_EQ(m.view(t0).result, "");
    // A request refused before it showed: the note goes with the desktop.
    say(Line::refresh, "11112222 false 0 0 \t\tDesktop terminato\tDESKTOP_ENDED", t0);
    ticket = m.request_started(Action::control, t0);
    m.request_done(ticket, Action::control, {true, "PENDING"}, t0);
    say(Line::refresh,
        "11112222 false 0 0 \t\tDesktop chiuso dall’altro computer\tDESKTOP_CLOSED_BY_PEER", t0);
    EXPECT_EQ(m.view(t0).result, "");
    // A link check's outcome does not outlive the session.
    ticket = m.request_started(Action::check, t0);
    m.request_done(ticket, Action::check, {true, "READY macOS 1.0"}, t0);
    EXPECT_EQ(m.view(t0).result, kCheckOk);
    say(Line::refresh, "11112222 false 0 0 \t\tCollegamento chiuso\tCLOSED", t0);
    EXPECT_EQ(m.view(t0).result, "");
    EXPECT_EQ(m.view(t0).status, "Collegamento chiuso");

    // The customer's copy notice goes once the invite is used, and the connection's text once
    // the session program has gone.
    Model c;
    c.answered(Line::invite, line("11112222 false 0 0 \tQV2-x\tInvito valido\tOFFERED"), t0);
    c.invite_copied();
    EXPECT_EQ(c.view(t0).customer_notice, kCopied);
    c.answered(Line::refresh, line(session), t0);
    EXPECT_EQ(c.view(t0).customer_notice, "");
    EXPECT_TRUE(c.view(t0).customer_connected);
    c.core_ended();
    EXPECT_FALSE(c.view(t0).customer_connected);
    EXPECT_FALSE(c.view(t0).as_customer);
}

// The page shown last is kept in the session folder for the next start; only the pages' own
// names count, and a link in the file's place is neither read nor written through.
TEST(LastPageTest, KeptInTheSessionFolder) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/qv-page-home.XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const std::string h = home.string();
    EXPECT_FALSE(remember_page(h.c_str(), "technician"));  // no session folder yet
    EXPECT_EQ(remembered_page(h.c_str()), std::nullopt);
    fs::create_directories(home / ".local/state/quorvane");
    EXPECT_TRUE(remember_page(h.c_str(), "technician"));
    EXPECT_EQ(remembered_page(h.c_str()), "technician");
    EXPECT_TRUE(remember_page(h.c_str(), "phone"));
    EXPECT_EQ(remembered_page(h.c_str()), "phone");
    EXPECT_FALSE(remember_page(h.c_str(), "settings"));
    EXPECT_EQ(remembered_page(h.c_str()), "phone");
    EXPECT_FALSE(remember_page(nullptr, "phone"));

    const fs::path file = home / ".local/state/quorvane/page";
    fs::remove(file);
    std::ofstream(home / "elsewhere") << "technician\n";
    fs::create_symlink(home / "elsewhere", file);
    EXPECT_EQ(remembered_page(h.c_str()), std::nullopt);
    EXPECT_FALSE(remember_page(h.c_str(), "customer"));
    fs::remove_all(home);

    for (std::string_view text : {"customer\n", " technician ", "phone"}) {
        EXPECT_TRUE(page_of(text)) << text;
    }
    for (std::string_view text : {"", "Customer", "customer phone", "../phone"}) {
        EXPECT_FALSE(page_of(text)) << text;
    }
}

// Two minutes before the session's end, both sides are told how long is left, counted from what
// the session program last said of the time left.
TEST_F(ModelTest, TheSessionsEndIsAnnouncedTwoMinutesBefore) {
    const std::string session =
        "11112222 false 0 0 \t\tRelay principale · sessione cifrata di 15 minuti\tSESSION\t\t\t";
    in_session("QVR-x");
    say(Line::refresh, session + "900 0 0", t0);
    EXPECT_EQ(m.view(t0 + 779s).status, "Relay principale · sessione cifrata di 15 minuti");
    EXPECT_EQ(m.view(t0 + 780s).status,
              "Relay principale · sessione cifrata di 15 minuti · la sessione si chiude fra 2:00");
    say(Line::refresh, session + "100 0 0", t0 + 800s);
    EXPECT_EQ(m.view(t0 + 839s + 500ms).status,
              "Relay principale · sessione cifrata di 15 minuti · la sessione si chiude fra 1:01");

    Model customer;
    customer.answered(Line::invite, line("11112222 false 0 0 \tQV2-x\tInvito valido\tOFFERED"), t0);
    customer.answered(Line::refresh, line(session + "900 0 0"), t0);
    EXPECT_EQ(customer.view(t0 + 890s).status,
              "Relay principale · sessione cifrata di 15 minuti · la sessione si chiude fra 0:10");
    customer.answered(Line::refresh, line("11112222 false 0 0 \t\tSessione terminata\tENDED"),
                      t0 + 900s);
    EXPECT_EQ(customer.view(t0 + 900s).status, "Sessione terminata");
}

// In the last two minutes of a session that can be extended, the customer's one click makes it
// 15 minutes longer and the technician can ask for that click; each side is told what the other
// did, and both count down to the later end. Not in the last five seconds, not after the last
// extension, not in a session that cannot be extended.
TEST_F(ModelTest, TheCustomerExtendsTheSessionWithOneClick) {
    const std::string session =
        "11112222 false 0 0 \t\tRelay principale · sessione cifrata di 15 minuti\tSESSION\t\t\t";
    Model customer;
    customer.answered(Line::invite, line("11112222 false 0 0 \tQVR-x\tInvito valido\tOFFERED"), t0);
    customer.answered(Line::refresh, line(session + "900 0 3"), t0);
    in_session("QVR-x");
    say(Line::refresh, session + "900 0 3", t0);
    struct Case {
        std::chrono::seconds at;
        bool can;
    };
    for (const Case& c :
         {Case{779s, false}, Case{780s, true}, Case{894s, true}, Case{895s, false}}) {
        SCOPED_TRACE(c.at.count());
        EXPECT_EQ(customer.view(t0 + c.at).can_extend, c.can);
        EXPECT_EQ(m.view(t0 + c.at).can_ask_extend, c.can);
        EXPECT_FALSE(customer.view(t0 + c.at).can_ask_extend);
        EXPECT_FALSE(m.view(t0 + c.at).can_extend);
    }

    // The technician asks; the customer is asked in their own window.
    say(Line::extend, session + "100 0 3 ASKED", t0 + 800s);
    EXPECT_EQ(m.view(t0 + 800s).result, kExtendAskSent);
    EXPECT_FALSE(m.view(t0 + 800s).can_ask_extend);
    customer.answered(Line::refresh, line(session + "100 0 3 ASKED"), t0 + 800s);
    EXPECT_EQ(customer.view(t0 + 800s).customer_notice, kExtendAsked);
    EXPECT_TRUE(customer.view(t0 + 800s).can_extend);

    // The customer's click: both count down to the new end.
    customer.answered(Line::extend, line(session + "1000 1 3"), t0 + 800s);
    EXPECT_EQ(customer.view(t0 + 800s).customer_notice, kExtendedCustomer);
    EXPECT_FALSE(customer.view(t0 + 800s).customer_notice_failure);
    say(Line::refresh, session + "1000 1 3", t0 + 800s);
    EXPECT_EQ(m.view(t0 + 800s).result, kExtendedTechnician);
    for (const Model* side : {&customer, &m}) {
        EXPECT_EQ(side->view(t0 + 900s).status, "Relay principale · sessione cifrata di 15 minuti");
        EXPECT_FALSE(side->view(t0 + 900s).can_extend || side->view(t0 + 900s).can_ask_extend);
        EXPECT_EQ(side->view(t0 + 1681s).status,
                  "Relay principale · sessione cifrata di 15 minuti · la sessione si chiude fra "
                  "1:59");
    }

    // Refused (too late meanwhile): the customer is told so.
    customer.answered(Line::extend, line("11112222 false 0 0 \t\tx\tREFUSED INVALID"), t0 + 1796s);
    EXPECT_EQ(customer.view(t0 + 1796s).customer_notice, kExtendTooLate);
    EXPECT_TRUE(customer.view(t0 + 1796s).customer_notice_failure);
    customer.answered(Line::extend, line("11112222 false 0 0 \t\tx\tREFUSED BUSY"), t0 + 1796s);
    EXPECT_EQ(customer.view(t0 + 1796s).customer_notice, kBusy);  // a phone holds the link

    // After the last extension, and in a session that cannot be extended, no button works.
    customer.answered(Line::refresh, line(session + "100 3 3"), t0 + 2000s);
    EXPECT_FALSE(customer.view(t0 + 2000s).can_extend);
    say(Line::refresh, session + "100 0 0", t0 + 2000s);
    EXPECT_FALSE(m.view(t0 + 2000s).can_ask_extend);
}

// The desktop's counts read as Italian: one picture is "1 immagine", on both sides.
TEST_F(ModelTest, OnePictureIsSingular) {
    in_session("QVR-x");
    auto ticket = m.request_started(Action::view, t0);
    m.request_done(ticket, Action::view, {true, "PENDING"}, t0);
    say(Line::refresh,
        "11112222 false 0 0 \t\tDesktop remoto · sola visione · 0 immagini · 0 input\tDESKTOP_VIEW",
        t0);
    struct Case {
        std::string_view told, shown;
    };
    for (const Case& c : {
             Case{"Desktop remoto · sola visione · 1 immagini · 0 input",
                  "Desktop remoto · sola visione · 1 immagine · 0 input"},
             Case{"Desktop remoto · controllo · 0 immagini · 1 input",
                  "Desktop remoto · controllo · 0 immagini · 1 input"},
             Case{"Desktop remoto · controllo · 11 immagini · 2 input",
                  "Desktop remoto · controllo · 11 immagini · 2 input"},
             Case{"Desktop remoto · controllo · 21 immagini · 2 input",
                  "Desktop remoto · controllo · 21 immagini · 2 input"},
         }) {
        m.screen_status({true, std::string(c.told)});
        EXPECT_EQ(m.view(t0).screen_status, c.shown);
    }
    Model customer;
    customer.answered(Line::invite, line("11112222 false 0 0 \tQVR-x\tInvito valido\tOFFERED"), t0);
    customer.answered(Line::refresh,
                      line("11112222 false 0 0 \t\tStai condividendo · controllo · 1 immagini · 1 "
                           "input\tSHARING_CONTROL"),
                      t0);
    EXPECT_EQ(customer.view(t0).status, "Stai condividendo · controllo · 1 immagine · 1 input");
}

// A start-up failure is told by its reason: a full disk is not taken for a second Quorvane.
TEST_F(ModelTest, AStartFailureSaysWhy) {
    struct Case {
        std::vector<std::string> lines;
        std::string_view shown;
    };
    for (const Case& c : std::vector<Case>{
             {{"START_FAILED NO_SPACE"}, kStartNoSpace},
             {{"START_FAILED PORTS_BUSY"}, kStartFailed},
             {{"START_FAILED OTHER"}, kStartFailedOther},
             {{}, kStartFailed},  // nothing told: what it was before
             {{"START_FAILED"}, kStartFailed},
         }) {
        m = Model{};
        for (const auto& l : c.lines) m.core_line(l);
        m.core_ended();
        EXPECT_EQ(m.view(t0).core, Core::start_failed);
        EXPECT_EQ(m.view(t0).start_failure, c.shown);
    }
    EXPECT_EQ(codes::start_failure_word(std::error_code(ENOSPC, std::system_category())),
              codes::kNoSpace);
    EXPECT_EQ(codes::start_failure_word(std::error_code(EDQUOT, std::system_category())),
              codes::kNoSpace);
    EXPECT_EQ(codes::start_failure_word(std::error_code(EADDRINUSE, std::system_category())),
              codes::kPortsBusy);
    EXPECT_EQ(codes::start_failure_word(std::error_code(EACCES, std::system_category())),
              codes::kOtherFailure);
}

}  // namespace
}  // namespace qv::app
