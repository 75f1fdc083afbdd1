// Connection threads of the peer link with a driven clock: the direct host's 180-second wait, a
// joiner with a wrong key, and a stop that the thread must not overwrite.
#include "core/src/peer/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/net.h"
#include "core/src/channel/channel.h"
#include "core/src/peer/command.h"
#include "core/src/peer/state.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        peer::drive_clock(
            [this] { return qv::Instant{} + std::chrono::milliseconds(clock_ms_.load()); });
        peer::reset(*peer::state(), "", codes::kReady);
        auto l = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::no);
        address_ = *qv::net::local_address(l->get());
        invite_ = channel::Invite::fresh_direct(address_);
        {
            auto s = peer::state();
            s->generation = 99;
            s->armed = true;
            s->invite = channel::Invite::encode(invite_);
            s->status = "offering";
        }
        thread_ = std::thread([this, l = std::move(*l)]() mutable {
            peer::run(99, std::move(l), invite_, peer::Side::host);
            done_ = true;
        });
    }
    void TearDown() override {
        peer::reset(*peer::state(), "", codes::kReady);
        thread_.join();
        peer::drive_clock(nullptr);
    }
    bool wait_done(std::chrono::milliseconds limit) {
        for (auto t = qv::now() + limit; qv::now() < t && !done_;)
            std::this_thread::sleep_for(10ms);
        return done_;
    }
    qv::Result<channel::Channel> join(const channel::Key& key) {
        auto s = qv::net::connect_tcp(address_, 2s);
        if (!s) return s.error();
        return channel::Channel::start(std::move(*s), channel::Role::initiator, key,
                                       channel::kPeerPrologue);
    }

    std::atomic<int64_t> clock_ms_{1000};
    qv::net::Address address_;
    channel::Invite invite_;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

TEST_F(Run, DirectHostGivesUpAfter180Seconds) {
    std::this_thread::sleep_for(200ms);  // the thread has begun polling its listener
    clock_ms_ += 179999;
    EXPECT_FALSE(wait_done(300ms));
    EXPECT_EQ(peer::state()->status, "offering");
    clock_ms_ += 1;
    ASSERT_TRUE(wait_done(2s));
    EXPECT_EQ(peer::view().status, "Invito scaduto, errato o indirizzo non raggiungibile");
    EXPECT_FALSE(peer::state()->armed);
}

TEST_F(Run, WrongKeyIsDroppedAndTheRightOneStartsTheSession) {
    channel::Key wrong = invite_.key;
    wrong[31] ^= std::byte{0x80};
    EXPECT_FALSE(join(wrong).ok());
    EXPECT_FALSE(wait_done(200ms));  // still listening
    auto ch = join(invite_.key);
    ASSERT_TRUE(ch.ok());
    for (int i = 0; i < 100 && !peer::state()->connected; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(peer::view().status, "Diretto · sessione cifrata di 15 minuti");
    EXPECT_EQ(peer::view().invite, "");
    EXPECT_FALSE(join(invite_.key).ok());  // an invite admits one session: the listener is closed
    ch = qv::Result<channel::Channel>(qv::errc::unexpected_eof);  // the other computer leaves
    ASSERT_TRUE(wait_done(5s));
    EXPECT_EQ(peer::view().status, "Collegamento chiuso");
}

// Connections that send nothing, or only part of a handshake frame, do not keep the joiner out:
// the host serves the one whose first frame arrives first.
TEST_F(Run, SilentConnectionsDoNotKeepTheJoinerOut) {
    std::vector<qv::Fd> silent;
    for (int i = 0; i < 2; ++i) {
        auto s = qv::net::connect_tcp(address_, 2s);
        ASSERT_TRUE(s.ok());
        silent.push_back(std::move(*s));
    }
    // A frame of 48 bytes announced, 7 sent.
    auto part = qv::net::connect_tcp(address_, 2s);
    ASSERT_TRUE(part.ok());
    ASSERT_TRUE(qv::net::write_all(part->get(), std::string_view("\x00\x30partial", 9)).ok());
    std::this_thread::sleep_for(100ms);
    auto start = qv::now();
    auto ch = join(invite_.key);
    ASSERT_TRUE(ch.ok()) << ch.error().message();
    EXPECT_LT(qv::now() - start, 2s);
    for (int i = 0; i < 100 && !peer::state()->connected; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer::state()->connected);
    ch = qv::Result<channel::Channel>(qv::errc::unexpected_eof);
    ASSERT_TRUE(wait_done(5s));
}

TEST_F(Run, StopIsNotOverwritten) {
    EXPECT_EQ(peer::command("STOP"), "CLOSED");
    ASSERT_TRUE(wait_done(1s));
    EXPECT_EQ(peer::view().status, "Sessione terminata");
}

}  // namespace
}  // namespace qv
