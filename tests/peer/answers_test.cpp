#include "core/src/peer/answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/src/peer/messages.h"
#include "core/src/peer/state.h"

namespace qv {
namespace {

TEST(Answers, Table) {
    struct Case {
        const char* word;
        const char* answer;
        const char* stored;  // nullptr: protocol error
    } cases[] = {
        {"CHECK", "MAC 1", "READY macOS 1.0"},
        {"CHECK", "WIN 1", "READY Windows 1.0"},
        {"CHECK", "MAC 2", nullptr},
        {"CHECK", "READY", nullptr},
        {"SUMMARY", "SUMMARY 14.5 8 123 16384 100000 500000 1",
         "macOS 14.5 · 8 CPU · 12.3% · RAM 16384 MiB · disco libero 100000/500000 MiB · CUPS "
         "attivo"},
        {"SUMMARY", "SUMMARY\t14.5  +8 1000 1 0 0 2\n",
         "macOS 14.5 · 8 CPU · 100.0% · RAM 1 MiB · disco libero 0/0 MiB · CUPS su richiesta"},
        {"SUMMARY", "SUMMARY 12 1 0 1 1 1 0",
         "macOS 12 · 1 CPU · 0.0% · RAM 1 MiB · disco libero 1/1 MiB · CUPS n.d."},
        {"SUMMARY", "SUMMARY 14.5 0 123 16384 100000 500000 1", nullptr},   // no CPU
        {"SUMMARY", "SUMMARY 14.5 8 1001 16384 100000 500000 1", nullptr},  // load over 100 %
        {"SUMMARY", "SUMMARY 14.5 8 123 16384 500001 500000 1", nullptr},   // free over total
        {"SUMMARY", "SUMMARY 14.5 8 123 16384 100000 500000 3", nullptr},
        {"SUMMARY", "SUMMARY 14,5 8 123 16384 100000 500000 1", nullptr},
        {"SUMMARY", "SUMMARY 1234567890123456789012345 8 1 1 1 1 1", nullptr},  // 25 characters
        {"SUMMARY", "SUMMARY 14.5 8 123 16384 100000 500000", nullptr},         // 7 words
        {"SUMMARY", "WINDOWS 10 4 101 8192 4096 500000 100000 60 4",
         "Windows 10 · 4 CPU · n.d. · RAM libera 4096/8192 MiB · disco libero 100000/500000 MiB · "
         "avvio 60 min · stampa attiva"},
        {"SUMMARY", "WINDOWS 11 2 55 8192 8192 10 10 0 1",
         "Windows 11 · 2 CPU · 55% · RAM libera 8192/8192 MiB · disco libero 10/10 MiB · avvio 0 "
         "min "
         "· stampa ferma"},
        {"SUMMARY", "WINDOWS 11 2 55 8192 8192 10 10 0 3",
         "Windows 11 · 2 CPU · 55% · RAM libera 8192/8192 MiB · disco libero 10/10 MiB · avvio 0 "
         "min "
         "· stampa n.d."},
        {"SUMMARY", "WINDOWS 11 2 102 8192 8192 10 10 0 1", nullptr},
        {"SUMMARY", "WINDOWS 11 2 50 8192 8193 10 10 0 1", nullptr},
        {"SUMMARY", "WINDOWS 11 2 50 8192 8192 10 10 0 8", nullptr},
        {"POWER", "BATTERY 100", "BATTERY 100%"},
        {"POWER", "BATTERY 101", nullptr},
        {"POWER", "POWER 1000000", "POWER CPU 1000000 mW"},
        {"POWER", "POWER 1000001", nullptr},
        {"POWER", "POWER 18446744073709551616", nullptr},  // over 64 bits
        {"POWER", "AC_ONLY", "AC_ONLY · Rete elettrica, nessuna batteria"},
        {"PRINT", "PRINT_STARTED", "PRINT_STARTED"},
        {"PRINT", "ALREADY_RUNNING", "ALREADY_RUNNING"},
        {"POWER", "PRINT_STARTED", nullptr},
        {"SUMMARY", "UNAVAILABLE", "UNAVAILABLE"},
        {"CHECK", "NOT_CONFIRMED", "NOT_CONFIRMED"},
        {"PRINT", "STATE_CHANGED", "STATE_CHANGED"},
        {"PRINT", "DENIED extra", nullptr},
        {"PRINT", "", nullptr},
        {"SUMMARY", "APPROVED", nullptr},
    };
    for (const auto& c : cases) {
        auto got = peer::result_text(c.word, c.answer);
        if (c.stored) {
            ASSERT_TRUE(got) << c.word << " / " << c.answer;
            EXPECT_EQ(*got, c.stored);
        } else {
            EXPECT_FALSE(got) << c.word << " / " << c.answer << " -> " << *got;
        }
    }
}

TEST(Answers, ProtocolTwoTable) {
    const std::string debian = "Debian GNU/Linux 12";
    const std::string stats =
        " · 8 CPU · 12.3% · RAM 16384 MiB · disco libero 100000/500000 MiB · CUPS attivo";
    struct Case {
        const char* word;
        const char* answer;
        std::string system;
        std::optional<std::string> stored;  // nothing: protocol error
    } cases[] = {
        {"CHECK", "READY", debian, "READY " + debian},
        {"CHECK", " READY\n", debian, "READY " + debian},
        {"CHECK", "READY", "", "READY"},  // the other computer named no system
        {"CHECK", "MAC 1", debian, std::nullopt},
        {"CHECK", "WIN 1", debian, std::nullopt},
        {"CHECK", "READY 2", debian, std::nullopt},
        {"CHECK", "READY Debian", debian, std::nullopt},
        {"CHECK", "ready", debian, std::nullopt},
        {"CHECK", "", debian, std::nullopt},
        {"CHECK", "DENIED", debian, "DENIED"},
        {"CHECK", "NOT_CONFIRMED", "", "NOT_CONFIRMED"},
        {"SUMMARY", "SUMMARY 14.5 8 123 16384 100000 500000 1", debian, debian + stats},
        {"SUMMARY", "SUMMARY 12 8 123 16384 100000 500000 1", "", "Versione 12" + stats},
        // the summary's own checks still hold when the system is named
        {"SUMMARY", "SUMMARY 14,5 8 123 16384 100000 500000 1", debian, std::nullopt},
        {"SUMMARY", "SUMMARY 14.5 0 123 16384 100000 500000 1", debian, std::nullopt},
        {"SUMMARY", "SUMMARY 14.5 8 123 16384 500001 500000 1", debian, std::nullopt},
        {"SUMMARY", "SUMMARY 14.5 8 123 16384 100000 500000", debian, std::nullopt},
        {"SUMMARY", "READY", debian, std::nullopt},
        {"SUMMARY", "UNAVAILABLE", debian, "UNAVAILABLE"},
        {"SUMMARY", "WINDOWS 11 2 55 8192 8192 10 10 0 1", debian,
         "Windows 11 · 2 CPU · 55% · RAM libera 8192/8192 MiB · disco libero 10/10 MiB · avvio 0 "
         "min · stampa ferma"},
        {"POWER", "BATTERY 100", debian, "BATTERY 100%"},
        {"POWER", "BATTERY 101", debian, std::nullopt},
        {"POWER", "AC_ONLY", debian, "AC_ONLY · Rete elettrica, nessuna batteria"},
        {"POWER", "READY", debian, std::nullopt},
        {"PRINT", "PRINT_STARTED", debian, "PRINT_STARTED"},
        {"PRINT", "COMMAND_FAILED", debian, "COMMAND_FAILED"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(peer::result_text2(c.word, c.answer, c.system), c.stored)
            << c.word << " / \"" << c.answer << "\" from \"" << c.system << '"';
    }
    // Protocol 1 is as it was.
    EXPECT_EQ(peer::result_text("CHECK", "MAC 1"), "READY macOS 1.0");
    EXPECT_EQ(peer::result_text("CHECK", "READY"), std::nullopt);
    EXPECT_EQ(peer::result_text("SUMMARY", "SUMMARY 14.5 8 123 16384 100000 500000 1"),
              "macOS 14.5" + stats);
}

TEST(Answers, DesktopIds) {
    EXPECT_EQ(peer::parse_id("+17"), qv::u128(17));
    EXPECT_EQ(peer::parse_id("340282366920938463463374607431768211455"), ~qv::u128(0));
    for (auto bad : {"", "+", "-1", "340282366920938463463374607431768211456", "1a", " 1"})
        EXPECT_FALSE(peer::parse_id(bad)) << bad;
}

TEST(Messages, Classify) {
    using Kind = peer::Message::Kind;
    struct Case {
        const char* text;
        Kind kind;
        const char* rest;
    } cases[] = {
        {"PING", Kind::ping, ""},
        {"Q CHECK", Kind::request, "CHECK"},
        {"Q PRINT", Kind::request, "PRINT"},
        {"Q PRINT ", Kind::invalid, ""},
        {"Q ", Kind::invalid, ""},
        {"R MAC 1", Kind::result, "MAC 1"},
        {"R ", Kind::result, ""},
        {"D 5 ASK VIEW", Kind::desktop, "ASK VIEW"},
        {"D +5 F 1 4", Kind::desktop, "F 1 4"},
        {"D 5", Kind::invalid, ""},
        {"D  ASK VIEW", Kind::invalid, ""},
        {"D x END", Kind::invalid, ""},
        {"P", Kind::invalid, ""},
        {"", Kind::invalid, ""},
        {"PING ", Kind::invalid, ""},
        {"ping", Kind::invalid, ""},
    };
    for (const auto& c : cases) {
        auto m = peer::classify(c.text);
        EXPECT_EQ(m.kind, c.kind) << c.text;
        EXPECT_EQ(m.text, c.rest) << c.text;
    }
    EXPECT_EQ(peer::classify("D 5 END").id, qv::u128(5));
}

TEST(StateExpiry, ResultsAndPendingRequests) {
    peer::State s;
    qv::Instant t0{};
    s.result = "READY macOS 1.0";
    s.result_at = t0;
    peer::expire(s, t0 + std::chrono::milliseconds(59999));
    EXPECT_TRUE(s.result);
    peer::expire(s, t0 + std::chrono::seconds(60));
    EXPECT_FALSE(s.result);

    s.armed = s.connected = true;
    s.generation = 7;
    s.pending = "POWER";
    s.pending_at = t0;
    peer::expire(s, t0 + std::chrono::milliseconds(304999));
    EXPECT_TRUE(s.pending);
    peer::expire(s, t0 + std::chrono::seconds(305));
    EXPECT_FALSE(s.pending);
    EXPECT_FALSE(s.armed);
    EXPECT_EQ(s.generation, 0u);
    EXPECT_EQ(s.status, "Timeout · verifica l’esito sul dispositivo");
}

// A consent the customer left unanswered: protocol 2 says so, the first protocol's peer gets
// the refusal it expects for it; every other answer goes out as it is.
TEST(WireAnswer, ATimeOutIsToldAsSuchInProtocol2Only) {
    EXPECT_EQ(peer::wire_answer("NOT_CONFIRMED", 2), "NOT_CONFIRMED");
    EXPECT_EQ(peer::wire_answer("NOT_CONFIRMED", 1), "DENIED");
    EXPECT_EQ(peer::wire_answer("DENIED", 2), "DENIED");
    EXPECT_EQ(peer::wire_answer("SUMMARY 12 8 158 15872 1000 2000 1", 1),
              "SUMMARY 12 8 158 15872 1000 2000 1");
    // The technician's side of protocol 2 stores it as the failure word it is.
    EXPECT_EQ(peer::result_text2("SUMMARY", "NOT_CONFIRMED", "Debian GNU/Linux 12"),
              "NOT_CONFIRMED");
    EXPECT_EQ(peer::result_text2("POWER", "NOT_CONFIRMED", ""), "NOT_CONFIRMED");
}

}  // namespace
}  // namespace qv
