// The session program with a monitor share in control on a private Xvfb that stops answering:
// stopped outright (SIGSTOP) or held by another client's server grab. Phone input waits for the X
// server on its own thread, so the other routes, the front-end and the peer commands keep
// answering at once, input is refused within its limit, and frames that keep coming keep the share.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/src/bridge/link.h"
#include "tests/bridge/session_program.h"
#include "tests/fixtures/xvfb.h"
// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace qv {
namespace {

using namespace qvtest;
using bridge::kPcPort;
using bridge::kPhonePort;

const std::string kKey = "00112233445566778899aabbccddeeff";
const std::string kJpeg = "\xff\xd8 frame \xff\xd9";

// How long a call took, and its result.
template <typename F>
auto timed(F f) {
    auto start = qv::now();
    auto result = f();
    return std::make_pair(result, qv::now() - start);
}

class DisplayStall : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.start(640, 480));
        program_ = std::make_unique<SessionProgram>(
            std::vector<std::string>{},
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", x_.name()}});
        pin_ = program_->pin();
        auto pair = post(kPhonePort, "/pair", pin_);
        ASSERT_EQ(pair.status, 200);
        token_ = pair.body;
        auto claim = post(kPcPort, "/claim", "monitor manual", kKey);
        ASSERT_EQ(claim.status, 200);
        program_->line("approve " + claim.body);
        ASSERT_EQ(post(kPcPort, "/manual", "monitor", kKey).body, "ok");
        // The PC page's frames and the phone's polling, as the pages do them.
        page_ = std::thread([this] {
            auto last_frame = qv::now() - 1s;
            while (!stop_) {
                if (qv::now() - last_frame >= 200ms) {
                    post(kPcPort, "/frame", kJpeg, kKey);
                    last_frame = qv::now();
                }
                auto next = post(kPhonePort, "/next", std::to_string(seen_), token_);
                auto number = next.header("X-Frame");
                if (!number.empty()) {
                    post(kPhonePort, "/seen", number, token_);
                    seen_ = std::stoull(number);
                }
                std::this_thread::sleep_for(110ms);
            }
        });
        for (int i = 0; i < 50 && seen_ == 0; ++i) std::this_thread::sleep_for(20ms);
        ASSERT_NE(seen_, 0u);
    }
    void TearDown() override {
        ::kill(x_.pid(), SIGCONT);
        stop_ = true;
        if (page_.joinable()) page_.join();
        program_.reset();
    }

    Answer input(const std::string& command) {
        return post(kPhonePort, "/input",
                    std::to_string(++sequence_) + " " + std::to_string(seen_) + " " + command,
                    token_);
    }

    // The other routes, a front-end line and a peer command, each answered at once, with the
    // share still on and the same PIN.
    void others_answer_at_once(const char* when) {
        auto [status, took] = timed([] { return post(kPcPort, "/status", "", kKey); });
        EXPECT_EQ(status.body.substr(0, 15), "- true monitor ") << when;
        EXPECT_LT(took, 500ms) << when << ": POST /status";
        auto [line, line_took] = timed([this] { return program_->line(""); });
        EXPECT_EQ(line.substr(0, 8), pin_) << when;
        EXPECT_LT(line_took, 500ms) << when << ": front-end line";
        auto [peer, peer_took] = timed([this] { return program_->line("peer RESULT"); });
        auto fields = SessionProgram::fields(peer);
        EXPECT_EQ(fields.size() > 2 ? fields[2] : peer, "Controlla invito e sessione · BUSY")
            << when;
        EXPECT_LT(peer_took, 500ms) << when << ": peer command";
    }

    qv::test::Xvfb x_;
    std::unique_ptr<SessionProgram> program_;
    std::string pin_, token_;
    std::thread page_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> seen_{0};
    uint64_t sequence_ = 0;
};

TEST_F(DisplayStall, StoppedServer) {
    EXPECT_EQ(input("click 100 100").body, "ok");

    ASSERT_EQ(::kill(x_.pid(), SIGSTOP), 0);
    for (const char* command : {"click 200 200", "text ciao"}) {
        auto refused = std::async(std::launch::async, [&] { return input(command); });
        std::this_thread::sleep_for(200ms);  // the input now waits for the server
        others_answer_at_once(command);
        ASSERT_EQ(refused.wait_for(2s), std::future_status::ready) << "no answer to " << command;
        EXPECT_EQ(refused.get().status, 403) << command;
    }
    ASSERT_EQ(::kill(x_.pid(), SIGCONT), 0);

    // Once the server answers again, so does input.
    bool accepted = false;
    for (int i = 0; i < 20 && !accepted; ++i) {
        accepted = input("move 300 300").body == "ok";
        if (!accepted) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(accepted);
    others_answer_at_once("after the stop");
}

TEST_F(DisplayStall, GrabbedServer) {
    Display* grabber = XOpenDisplay(x_.name().c_str());
    ASSERT_NE(grabber, nullptr);
    XGrabServer(grabber);
    XSync(grabber, False);
    auto grabbed_at = qv::now();
    std::vector<int> statuses;
    while (qv::now() - grabbed_at < 6s) {
        auto [answer, took] = timed([this] { return input("click 10 10"); });
        statuses.push_back(answer.status);
        EXPECT_LT(took, 1500ms) << "input waited without a limit";
        others_answer_at_once("during the grab");
    }
    XUngrabServer(grabber);
    XCloseDisplay(grabber);
    for (int s : statuses) EXPECT_EQ(s, 403);

    // The frames that kept coming kept the share: no reset by the expiry, same PIN.
    std::this_thread::sleep_for(300ms);
    others_answer_at_once("after the grab");
    bool accepted = false;
    for (int i = 0; i < 20 && !accepted; ++i) {
        accepted = input("move 300 300").body == "ok";
        if (!accepted) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(accepted);
}

}  // namespace
}  // namespace qv
