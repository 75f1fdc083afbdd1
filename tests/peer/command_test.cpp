// The command surface in a protocol-2 session: requests the other computer does not serve are
// refused with a sentence, those it serves (or before its announcement) go out as before; and
// the new offers and joins refuse bad settings and bad texts without starting anything.
#include "core/src/peer/command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/net.h"
#include "core/src/peer/files.h"
#include "core/src/peer/run.h"
#include "core/src/peer/state.h"

namespace qv {
namespace {

class Command : public ::testing::Test {
  protected:
    void SetUp() override { peer::reset(*peer::state(), "", codes::kReady); }
    void TearDown() override {
        peer::reset(*peer::state(), "", codes::kReady);
        ::unsetenv("QUORVANE_RELAY");
    }
    // A running session of `protocol` whose other computer announced `features` (nothing: no
    // announcement yet).
    void connected(int protocol, std::optional<std::vector<std::string>> features) {
        auto s = peer::state();
        s->generation = 7;
        s->armed = true;
        s->connected = true;
        s->protocol = protocol;
        if (features) {
            peer::Capabilities caps;
            caps.features = *features;
            s->peer = caps;
        }
    }
};

TEST_F(Command, RequestsFollowWhatTheOtherComputerServes) {
    struct Case {
        int protocol;
        std::optional<std::vector<std::string>> features;
        std::string word;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {2, std::vector<std::string>{"CHECK"}, "VIEW", "UNSUPPORTED"},
        {2, std::vector<std::string>{"CHECK"}, "PRINT", "UNSUPPORTED"},
        {2, std::vector<std::string>{"CHECK", "VIEW"}, "CHECK", "PENDING"},
        {2, std::vector<std::string>{"CHECK", "VIEW"}, "VIEW", "PENDING"},
        {2, std::nullopt, "SUMMARY", "PENDING"},  // not announced yet: it may serve it
        {1, std::vector<std::string>{}, "CONTROL", "PENDING"},  // the first protocol has no offer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + " in protocol " + std::to_string(c.protocol));
        peer::reset(*peer::state(), "", codes::kReady);
        connected(c.protocol, c.features);
        EXPECT_EQ(peer::command(c.word), c.answer);
        auto s = peer::state();
        if (c.answer == "UNSUPPORTED") {
            EXPECT_TRUE(s->outbox.empty());
            EXPECT_FALSE(s->pending);
            EXPECT_EQ(s->screen, nullptr);
            s.unlock();
            EXPECT_EQ(peer::view().status, peer::kUnsupportedText);
        } else {
            EXPECT_EQ(s->outbox.size(), 1u);
        }
    }
}

// Offering a file: only in a session whose both computers carry files, only a readable file by
// its absolute path; the offer is then the status, and the transfers are stopped on request.
TEST_F(Command, FilesGoOnlyWhereBothSidesCarryThem) {
    EXPECT_EQ(peer::command("SEND /etc/hostname"), "OFFLINE");
    struct Case {
        int protocol;
        std::vector<std::string> features;
        bool transfers;  // this computer's side of the session carries files
        std::string command;
        std::string answer;
        std::string files;  // what FILES then answers
    };
    EXPECT_EQ(peer::command("FILES"), "OFFLINE");
    const std::string size = std::to_string(std::filesystem::file_size("/etc/hostname"));
    const std::vector<Case> cases = {
        {1, {}, false, "SEND /etc/hostname", "UNSUPPORTED", "P1"},
        {2, {"CHECK"}, true, "SEND /etc/hostname", "UNSUPPORTED", "P2"},
        {2, {"FILES"}, false, "SEND /etc/hostname", "UNSUPPORTED", "P2"},
        {2, {"FILES"}, true, "SEND etc/hostname", "INVALID", "READY"},
        {2, {"FILES"}, true, "SEND /etc/missing-file", "INVALID", "READY"},
        {2, {"FILES"}, true, "SEND /etc", "INVALID", "READY"},
        {2, {"FILES"}, true, "SEND ", "INVALID", "READY"},
        {2, {"FILES"}, true, "SEND /dev/null", "INVALID", "READY"},
        {2, {"FILES"}, true, "SEND /etc/hostname", "PENDING", "READY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " in protocol " + std::to_string(c.protocol));
        peer::reset(*peer::state(), "", codes::kReady);
        connected(c.protocol, c.features);
        if (c.transfers)
            peer::state()->files =
                std::make_shared<peer::FileTransfers>("/nonexistent", peer::Sender::technician);
        EXPECT_EQ(peer::command(c.command), c.answer);
        if (c.answer != "PENDING") {
            EXPECT_EQ(peer::command("FILES"), c.files);
        } else {
            EXPECT_EQ(peer::view().status,
                      "File «hostname» · in attesa che l’altro computer lo accetti…");
            EXPECT_EQ(peer::command("FILES"), "READY OFFERED OUT 0 " + size + " - hostname");
            EXPECT_EQ(peer::command("CANCEL_FILES"), "CLOSED");
            // The session loop notes when a transfer ended; until then it is not told.
            {
                auto files = peer::state()->files;
                std::lock_guard lock(files->mutex);
                peer::note_ended(*files, peer::now());
            }
            EXPECT_EQ(peer::command("FILES"),
                      "READY CANCELLED OUT 0 " + size + " BY_USER hostname");
            auto files = peer::state()->files;
            std::lock_guard lock(files->mutex);
            EXPECT_EQ(files->transfers.progress().at(0).phase, files::Phase::cancelled);
        }
    }
}

TEST_F(Command, OffersNeedAUsableRelaySetting) {
    ::setenv("QUORVANE_RELAY", "relay.example.org:80", 1);  // a port below 1024
    EXPECT_EQ(peer::command("CODE"), "NO_ROUTE");
    EXPECT_EQ(peer::command("INVITE2"), "NO_ROUTE");
    EXPECT_FALSE(peer::state()->armed);
}

// The relay of the setting does not answer (a port nobody listens on): the offer ends with the
// relay's state word. A code names it in its text; the first forms' invite keeps its text.
TEST_F(Command, AnUnreachableRelayIsToldApartFromAFailedInvite) {
    auto closed = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::no);
    ASSERT_TRUE(closed);
    const auto port = qv::net::local_address(closed->get())->port;
    closed->reset();  // nothing listens there any more
    ::setenv("QUORVANE_RELAY", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    struct Case {
        std::string command;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{"CODE", peer::kRelayDownText},
                                           {"INVITE2", peer::kRelayDownText},
                                           {"INVITE", peer::kFailedText},
                                           {"JOIN 1234 567 890 123", peer::kRelayDownText}}) {
        SCOPED_TRACE(c.command);
        peer::reset(*peer::state(), "", codes::kReady);
        EXPECT_NE(peer::command(c.command), "NO_ROUTE");
        peer::View v;
        for (int i = 0; i < 200; ++i) {
            v = peer::view();
            if (v.code == codes::kRelayDown) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(v.code, codes::kRelayDown);
        EXPECT_EQ(v.status, c.text);
        EXPECT_EQ(v.invite, "");
    }
}

TEST(RelayUnreachable, TellsTheRelayFromOtherEnds) {
    const auto sys = [](int e) { return std::error_code(e, std::system_category()); };
    EXPECT_TRUE(peer::relay_unreachable(sys(ECONNREFUSED)));
    EXPECT_TRUE(peer::relay_unreachable(sys(EHOSTUNREACH)));
    EXPECT_TRUE(peer::relay_unreachable(sys(ENETUNREACH)));
    EXPECT_TRUE(peer::relay_unreachable(qv::errc::timed_out));
    EXPECT_FALSE(peer::relay_unreachable(qv::errc::unexpected_eof));  // the relay closed: full
    EXPECT_FALSE(peer::relay_unreachable(qv::errc::invalid_data));    // a wrong key or answer
    EXPECT_FALSE(peer::relay_unreachable(sys(ECONNRESET)));
}

TEST_F(Command, BadJoinsStartNothing) {
    const std::string key(64, 'a');
    for (const std::string& text : std::vector<std::string>{
             "JOIN 1234 567 890",                        // too few digits
             "JOIN 1234 567 890 1234",                   // too many
             "JOIN 1234  567 890 123",                   // two separators
             "JOIN 0000-0000-0000-0000-0000-0",          // over 20 characters
             "JOIN QVR-relay.example.org:39390-" + key,  // no room
             "JOIN QVD-relay.example.org:80-" + key,     // port below 1024
             "JOIN QV3-" + key,
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(peer::command(text), "INVALID");
        EXPECT_FALSE(peer::state()->armed);
    }
}

}  // namespace
}  // namespace qv
