// Two session loops talking to each other over a channel pair, both stepped on the test's thread:
// the technician's and the customer's computer, each with a record of its own. In protocol 2 they
// first exchange their capabilities and the link check names the customer's system; protocol 1
// keeps its fixed answers and takes no announcement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "common/file.h"
#include "common/os_release.h"
#include "core/src/files/transfers.h"
#include "core/src/peer/capabilities.h"
#include "core/src/peer/extension.h"
#include "core/src/peer/files.h"
#include "core/src/peer/messages.h"
#include "core/src/peer/session.h"
#include "core/src/peer/state.h"
#include "tests/screen/fixture.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class TwoSessions : public ::testing::Test {
  protected:
    void TearDown() override {
        technician_loop_.reset();
        customer_loop_.reset();
        for (peer::Record* r : {&technician(), &customer()})
            peer::reset(*r->lock(), "", codes::kReady);
    }

    // The records live as long as the process: a request worker may still hold one when a test
    // has seen its answer.
    static peer::Record& technician() {
        static peer::Record record;
        return record;
    }
    static peer::Record& customer() {
        static peer::Record record;
        return record;
    }

    void start(int protocol) {
        for (peer::Record* r : {&technician(), &customer()}) {
            auto s = r->lock();
            peer::reset(*s, "", codes::kReady);
            s->generation = kGeneration;
            s->armed = true;
        }
        auto p = screen::test::channel_pair();
        technician_loop_ =
            peer::session_loop(kGeneration, std::move(p.near), technician(), now_, protocol);
        customer_loop_ =
            peer::session_loop(kGeneration, std::move(p.far), customer(), now_, protocol);
        ASSERT_TRUE(technician_loop_->begin(peer::Route::relay));
        ASSERT_TRUE(customer_loop_->begin(peer::Route::relay));
        EXPECT_EQ(technician().lock()->protocol, protocol);
        EXPECT_EQ(customer().lock()->protocol, protocol);
    }

    // Rounds of the two loops in turn until `done` holds; false if it never does or a session
    // ends meanwhile.
    bool run_until(const std::function<bool()>& done, int rounds = 100) {
        for (int round = 0; round < rounds && !done(); ++round) {
            for (peer::SessionLoop* loop : {technician_loop_.get(), customer_loop_.get()}) {
                auto r = loop->round();
                if (!r.ok()) {
                    ADD_FAILURE() << r.error().message();
                    return false;
                }
                if (!*r) {
                    ADD_FAILURE() << "a session ended";
                    return false;
                }
            }
        }
        return done();
    }

    // The technician's computer asks `word`, as the command surface does.
    void technician_asks(const std::string& word) {
        auto s = technician().lock();
        s->pending = word;
        s->pending_at = now_();
        s->outbox.push_back(peer::request_message(word));
    }

    std::optional<std::string> technician_result() { return technician().lock()->result; }

    // Time goes on in steps under half the silence limit, with a round of each loop between:
    // each sends its keep-alive, which the other finds waiting in its next round.
    bool advance_to(std::chrono::seconds t) {
        while (clock_ms_ < t.count() * 1000) {
            clock_ms_ = std::min<int64_t>(clock_ms_ + 7000, t.count() * 1000);
            for (peer::SessionLoop* loop : {technician_loop_.get(), customer_loop_.get()}) {
                auto r = loop->round();
                if (!r.ok() || !*r) return false;
            }
        }
        return true;
    }

    static constexpr qv::u128 kGeneration = 0x2222;
    std::atomic<int64_t> clock_ms_{0};  // still unless a test moves it
    peer::Now now_ = [this] { return qv::Instant{} + std::chrono::milliseconds(clock_ms_.load()); };
    std::unique_ptr<peer::SessionLoop> technician_loop_, customer_loop_;
};

TEST_F(TwoSessions, ProtocolTwoExchangesCapabilitiesAndNamesTheSystem) {
    start(peer::kProtocol2);
    ASSERT_TRUE(run_until([&] {
        return technician().lock()->peer.has_value() && customer().lock()->peer.has_value();
    }));
    // Without a way to find each other again, neither offers resumption.
    peer::Capabilities announced = peer::own_capabilities();
    std::erase(announced.features, std::string(peer::kResumeFeature));
    EXPECT_EQ(technician().lock()->peer, announced);
    EXPECT_EQ(customer().lock()->peer, announced);

    technician_asks("CHECK");
    ASSERT_TRUE(run_until([&] { return technician_result().has_value(); }));
    const std::string system = peer::own_capabilities().os;
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(technician_result(), "READY " + system);
    EXPECT_EQ(system, os_release::system_name().substr(0, system.size()));
    EXPECT_FALSE(technician().lock()->pending.has_value());
    EXPECT_FALSE(customer().lock()->busy);
}

TEST_F(TwoSessions, ProtocolOneAnswersAsBefore) {
    start(1);
    technician_asks("CHECK");
    ASSERT_TRUE(run_until([&] { return technician_result().has_value(); }));
    EXPECT_EQ(technician_result(), "READY macOS 1.0");
    EXPECT_FALSE(technician().lock()->peer.has_value());
    EXPECT_FALSE(customer().lock()->peer.has_value());
}

TEST_F(TwoSessions, ProtocolOneTakesAnAnnouncementForAProtocolError) {
    start(1);
    customer().lock()->outbox.push_back(peer::encode_capabilities(peer::own_capabilities()));
    auto sent = customer_loop_->round();
    ASSERT_TRUE(sent.ok() && *sent);
    for (int round = 0; round < 100; ++round) {
        auto r = technician_loop_->round();
        if (r.ok()) {
            ASSERT_TRUE(*r) << "the session ended without error";
            continue;
        }
        EXPECT_TRUE(qv::is(r.error(), qv::errc::invalid_data)) << r.error().message();
        return;
    }
    FAIL() << "the announcement was taken";
}

// The technician asks for more time in the session's last two minutes, the customer's computer is
// asked and its user's click extends the session by 15 minutes; both computers then end it at the
// same later moment, not at 15 minutes.
TEST_F(TwoSessions, TheCustomersClickExtendsBothSides) {
    start(peer::kProtocol2);
    customer().lock()->hosting = true;
    ASSERT_TRUE(run_until([&] {
        return technician().lock()->peer.has_value() && customer().lock()->peer.has_value();
    }));
    auto field = [&](peer::Record& r) { return peer::session_field(*r.lock(), now_()); };
    EXPECT_EQ(peer::extend(*customer().lock(), now_()), "INVALID");  // too early
    ASSERT_TRUE(advance_to(790s));
    EXPECT_EQ(field(customer()), "110 0 3");
    EXPECT_EQ(peer::extend(*technician().lock(), now_()), "ASKED");
    ASSERT_TRUE(run_until([&] { return customer().lock()->extend_asked; }));
    EXPECT_EQ(field(customer()), "110 0 3 ASKED");
    EXPECT_EQ(field(technician()), "110 0 3 ASKED");

    EXPECT_EQ(peer::extend(*customer().lock(), now_()), "EXTENDED");
    ASSERT_TRUE(run_until([&] { return technician().lock()->extensions == 1; }));
    EXPECT_EQ(field(technician()), "1010 1 3");
    EXPECT_EQ(field(customer()), "1010 1 3");

    ASSERT_TRUE(advance_to(1799s)) << "a session ended at its first 15 minutes";
    clock_ms_ = 1800'000;
    for (peer::SessionLoop* loop : {technician_loop_.get(), customer_loop_.get()}) {
        auto r = loop->round();
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_FALSE(*r) << "a session outlived its extended length";
    }
}

// A session of the first protocol keeps its 15 minutes and sends nothing of the extension.
TEST_F(TwoSessions, ProtocolOneKeepsItsFifteenMinutes) {
    start(1);
    customer().lock()->hosting = true;
    ASSERT_TRUE(advance_to(790s));
    EXPECT_EQ(peer::extend(*customer().lock(), now_()), "UNSUPPORTED");
    EXPECT_EQ(peer::session_field(*customer().lock(), now_()), "110 0 0");
    EXPECT_TRUE(customer().lock()->outbox.empty());
    ASSERT_TRUE(advance_to(899s));
    clock_ms_ = 900'000;
    auto r = customer_loop_->round();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
}

// Files both ways in one protocol-2 session: each computer's user answers the other's offer,
// received files land in the download folder under their own names, and a refusal leaves
// nothing.
TEST_F(TwoSessions, FilesTravelBothWaysWithTheReceiversAnswer) {
    char templ[] = "/tmp/qv-session-files-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::filesystem::path home = templ;
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", templ, 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(home / "outbox");
    auto make = [&](const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
        std::ofstream(home / "outbox" / name, std::ios::binary) << bytes;
        return home / "outbox" / name;
    };
    start(peer::kProtocol2);
    ::setenv("HOME", saved_home.c_str(), 1);
    ASSERT_TRUE(run_until([&] {
        return technician().lock()->peer.has_value() && customer().lock()->peer.has_value();
    }));
    std::shared_ptr<peer::FileTransfers> tech = technician().lock()->files;
    std::shared_ptr<peer::FileTransfers> cust = customer().lock()->files;
    ASSERT_TRUE(tech && cust);
    EXPECT_EQ(cust->other, peer::Sender::customer);  // neither record hosted the invite
    EXPECT_EQ(cust->folder, home / "Downloads");
    std::vector<std::string> asked;
    auto answer = [&](bool yes) {
        return [&asked, yes](const std::shared_ptr<peer::FileTransfers>& t,
                             const files::Progress& offer) {
            asked.push_back(offer.name + " " + std::to_string(offer.size));
            std::lock_guard lock(t->mutex);
            if (yes)
                t->transfers.accept(offer.id, qv::Instant{});
            else
                t->transfers.refuse(offer.id);
        };
    };
    cust->ask = answer(true);
    tech->ask = answer(false);

    const auto driver = make("driver.bin", 700'000);
    const auto log = make("system.log", 1'000);
    auto state_of = [](const std::shared_ptr<peer::FileTransfers>& t) {
        std::lock_guard lock(t->mutex);
        return t->transfers.progress();
    };
    {
        std::lock_guard lock(tech->mutex);
        ASSERT_TRUE(tech->transfers.send(driver, qv::Instant{}));
    }
    {
        std::lock_guard lock(cust->mutex);
        ASSERT_TRUE(cust->transfers.send(log, qv::Instant{}));
    }
    ASSERT_TRUE(run_until(
        [&] {
            auto t = state_of(tech), c = state_of(cust);
            return t.size() == 2 && c.size() == 2 && t[0].ended() && t[1].ended() && c[0].ended() &&
                   c[1].ended();
        },
        400))
        << [&] {
               std::string all;
               for (auto& p : state_of(tech)) all += "tech " + peer::transfer_text(p) + "\n";
               for (auto& p : state_of(cust)) all += "cust " + peer::transfer_text(p) + "\n";
               for (auto& a : asked) all += "asked " + a + "\n";
               return all;
           }();
    EXPECT_EQ(asked, (std::vector<std::string>{"driver.bin 700000", "system.log 1000"}));
    auto t = state_of(tech), c = state_of(cust);
    EXPECT_EQ(t[0].phase, files::Phase::saved);    // the driver, sent
    EXPECT_EQ(t[1].phase, files::Phase::refused);  // the log, not taken
    EXPECT_EQ(c[0].phase, files::Phase::refused);
    EXPECT_TRUE(c[0].by_peer);
    EXPECT_EQ(c[1].saved_as, "driver.bin");
    EXPECT_EQ(qv::read_file(home / "Downloads" / "driver.bin"), qv::read_file(driver));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "Downloads"),
                            std::filesystem::directory_iterator()),
              1);
    {
        std::lock_guard lock(tech->mutex);
        EXPECT_EQ(peer::transfer_under_way(*tech), std::nullopt);
        // The test's clock stands still: both ended at the same moment.
        EXPECT_THAT(peer::transfer_outcome(*tech, qv::Instant{}),
                    ::testing::AnyOf(std::optional<std::string>("File «system.log» rifiutato"),
                                     std::optional<std::string>("File «driver.bin» consegnato")));
    }
    std::filesystem::remove_all(home);
}

// Clipboard messages without a control session whose customer shared the clipboard, or
// malformed, are refused: nothing is set, and the session goes on.
TEST_F(TwoSessions, ClipboardMessagesOutOfTurnAreRefusedAndTheSessionGoesOn) {
    start(peer::kProtocol2);
    ASSERT_TRUE(run_until([&] {
        return technician().lock()->peer.has_value() && customer().lock()->peer.has_value();
    }));
    const std::string bad[] = {
        "CLIP TEXT 4 0\nciao",     // no consent given
        "CLIP ON",                 // to the customer's side, and without a desktop session
        "CLIP OFF",                // likewise
        "CLIP TEXT 2000000 0\nx",  // over 1 MiB
        "CLIP TEXT 4 0",           // malformed
        "CLIP PRIMARY 4\nciao",    // an unknown word
    };
    for (const auto& m : bad) {
        technician().lock()->outbox.push_back(m);
        customer().lock()->outbox.push_back(m);
    }
    technician_asks("CHECK");
    ASSERT_TRUE(run_until([&] { return technician_result().has_value(); }));
    EXPECT_EQ(technician_result(), "READY " + peer::own_capabilities().os);
    EXPECT_FALSE(technician().lock()->clipboard);
    EXPECT_FALSE(customer().lock()->clipboard);
}

}  // namespace
}  // namespace qv
