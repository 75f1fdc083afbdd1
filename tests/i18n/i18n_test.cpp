// Texts in the person's language: the placing of names and counts, and the app's texts read
// through its English catalogue from the build tree, with the same model decisions in English as in
// Italian; under C the Italian texts stay.
#include "common/i18n.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <string>

#include "app/model.h"
#include "app/sentences.h"
#include "app/status_line.h"
#include "app/texts.h"
#include "common/status_codes.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(FillTest, PlacesEachValueWhereItsNumberStands) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    const Case cases[] = {
        {"File {1} salvato come {2}", "File a.txt salvato come b.txt"},
        {"{2} before {1}", "b.txt before a.txt"},
        {"{1}{1}", "a.txta.txt"},
        {"no place", "no place"},
        {"", ""},
        // What names no value stays as written.
        {"{3} {0} {} {x} {", "{3} {0} {} {x} {"},
        {"{12}", "{12}"},
        {"{00000000000000000000001}", "{00000000000000000000001}"},
        {"{18446744073709551617}", "{18446744073709551617}"},
        {"}{1}{", "}a.txt{"},
    };
    for (const Case& c : cases) EXPECT_EQ(fill(c.text, {"a.txt", "b.txt"}), c.expected) << c.text;
    // A value that looks like a place is not read again.
    EXPECT_EQ(fill("{1} {2}", {"{2}", "x"}), "{2} x");
}

// The app's catalogue of this build tree, shown in `locale`.
class Language : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string dir =
            std::string(QV_BUILD_DIR) + "/Quorvane.app/Contents/Resources/locale";
        ASSERT_NE(::bindtextdomain("quorvane", dir.c_str()), nullptr);
        ::bind_textdomain_codeset("quorvane", "UTF-8");
        ::textdomain("quorvane");
    }
    void TearDown() override { std::setlocale(LC_MESSAGES, "C"); }
    void show(const char* locale) {
        ASSERT_NE(std::setlocale(LC_MESSAGES, locale), nullptr)
            << locale << " is not generated (scripts/deps.sh test generates it)";
    }
};

TEST_F(Language, EnglishUnderAnEnglishLocaleItalianUnderC) {
    show("en_US.UTF-8");
    EXPECT_EQ(std::string(tr(app::kCreateInvite)), "Create invite");
    EXPECT_EQ(*app::failure_sentence("DENIED"), "The customer declined the request.");
    EXPECT_EQ(app::result_text("CHECK", "READY macOS 1.0", true),
              "Connection verified · the other computer answers (macOS 1.0)");
    // The other computer's words stay as they came.
    EXPECT_EQ(app::result_text("POWER", "POWER CPU 1234 mW", true),
              "Customer’s CPU power: 1234 mW");
    EXPECT_EQ(std::string(tr(app::kActionView)), "View the screen");
    // A summary's facts come as QVCore words them for every caller; the window names them in
    // English.
    EXPECT_EQ(app::result_text("SUMMARY",
                               "Debian GNU/Linux 12 · 15 CPU · 12.3% · RAM 7900 MiB · disco libero "
                               "100/200 MiB · CUPS attivo",
                               true),
              "Customer’s system summary:\nDebian GNU/Linux 12\n15 CPU\nprocessor load 12.3%\n"
              "RAM 7900 MiB\nfree disk 100/200 MiB\nCUPS running");
    EXPECT_EQ(app::result_text("SUMMARY",
                               "Windows 10 · 4 CPU · n.d. · RAM libera 100/200 MiB · disco libero "
                               "1/2 MiB · avvio 42 min · stampa ferma",
                               true),
              "Customer’s system summary:\nWindows 10\n4 CPU\nbattery n/a\nfree RAM 100/200 MiB\n"
              "free disk 1/2 MiB\nuptime 42 min\nprinting stopped");
    show("C");
    EXPECT_EQ(std::string(tr(app::kCreateInvite)), "Crea invito");
    EXPECT_EQ(*app::failure_sentence("DENIED"), "Il cliente ha rifiutato la richiesta.");
    EXPECT_EQ(std::string(tr(app::kActionView)), "Guarda lo schermo");
    show("it_IT.UTF-8");
    EXPECT_EQ(std::string(tr(app::kCreateInvite)), "Crea invito");
}

TEST_F(Language, CountsTakeTheFormOfTheirNumber) {
    show("en_US.UTF-8");
    ::bindtextdomain(
        "qvcore", (std::string(QV_BUILD_DIR) + "/Quorvane.app/Contents/Resources/locale").c_str());
    ::textdomain("qvcore");
    EXPECT_EQ(counted("{n} immagini", "{n} immagini", 1), "1 picture");
    EXPECT_EQ(counted("{n} immagini", "{n} immagini", 0), "0 pictures");
    EXPECT_EQ(counted("{n} input", "{n} input", 7), "7 inputs");
    show("C");
    EXPECT_EQ(counted("{n} immagini", "{n} immagini", 1), "1 immagini");
    EXPECT_EQ(counted("{n} input", "{n} input", 7), "7 input");
}

// The window's model decides on the texts it showed (a copied invite's notice is dropped once the
// session starts): in English as in Italian.
TEST_F(Language, TheModelKeepsItsDecisionsInEnglish) {
    for (const char* locale : {"en_US.UTF-8", "C"}) {
        show(locale);
        app::Model m;
        const Instant t0 = Instant{} + 1000s;
        auto say = [&](std::string_view text) {
            auto line = app::parse_status_line(text);
            ASSERT_TRUE(line) << text;
            m.answered(app::Line::refresh, *line, t0);
        };
        say("11112222 false 0 0 \t\tPronto · crea o incolla un invito\tREADY");
        m.invite_copied();
        EXPECT_EQ(m.view(t0).customer_notice, std::string(tr(app::kCopied))) << locale;
        say("11112222 false 0 0 \t\tRelay principale · sessione cifrata di 15 minuti\tSESSION");
        EXPECT_EQ(m.view(t0).customer_notice, "") << locale;
    }
    show("en_US.UTF-8");
    EXPECT_EQ(std::string(tr(app::kCopied)),
              "Invite copied · paste it into your message to the technician");
}

}  // namespace
}  // namespace qv
