// Two session loops talking to each other over a channel pair, both stepped on the test's thread:
// the technician's and the customer's computer, each with a record of its own. In protocol 2 they
// first exchange their capabilities and the link check names the customer's system; protocol 1
// keeps its fixed answers and takes no announcement.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/os_release.h"
#include "core/src/peer/capabilities.h"
#include "core/src/peer/messages.h"
#include "core/src/peer/session.h"
#include "core/src/peer/state.h"
#include "tests/screen/fixture.h"

namespace qv {
namespace {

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
    bool run_until(const std::function<bool()>& done) {
        for (int round = 0; round < 100 && !done(); ++round) {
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

    static constexpr qv::u128 kGeneration = 0x2222;
    peer::Now now_ = [] { return qv::Instant{}; };  // still: no time limit, no keep-alive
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

}  // namespace
}  // namespace qv
