#include "core/src/bridge/link.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/src/bridge/pages.h"
#include "core/src/peer/state.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using bridge::kPcPort;
using bridge::kPhonePort;
using bridge::Link;
using bridge::Reply;

const std::string kKey = "0123456789abcdef0123456789ABCDEF";
const std::string kJpeg = "\xff\xd8 picture \xff\xd9";

std::vector<input::InputAction> injected;
std::shared_ptr<input::Pending> inject_ok(const input::InputAction& a) {
    injected.push_back(a);
    return std::make_shared<input::Pending>(input::Outcome::done);
}
std::shared_ptr<input::Pending> inject_fails(const input::InputAction&) {
    return std::make_shared<input::Pending>(input::Outcome::failed);
}
std::shared_ptr<input::Pending> queue_full(const input::InputAction&) {
    return nullptr;
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        injected.clear();
        link.inject = inject_ok;
    }

    Reply pc(std::string_view path, std::string body, qv::Instant at, std::string_view key = kKey) {
        return link.route(kPcPort, path, key, std::move(body), at);
    }
    Reply phone(std::string_view path, std::string body, qv::Instant at) {
        return bridge::settle(link.route(kPhonePort, path, token, std::move(body), at));
    }

    // Pairs a phone, claims, approves and starts a share at `now`.
    void share(const std::string& kind, bool manual) {
        auto r = link.route(kPhonePort, "/pair", "", link.pin, now);
        ASSERT_EQ(r.status, 200);
        token = r.body;
        r = pc("/claim", kind + (manual ? " manual" : " view"), now);
        ASSERT_EQ(r.status, 200);
        link.claim->approved = true;
        r = pc(manual ? "/manual" : "/start", kind, now);
        ASSERT_EQ(r.body, "ok");
    }
    // Posts a frame and lets the phone fetch it, so `sent` follows.
    void frame_seen(qv::Instant at) {
        ASSERT_EQ(pc("/frame", kJpeg, at).status, 200);
        ASSERT_EQ(phone("/next", "0", at).content_type, std::string("image/jpeg"));
    }

    qv::Instant now{};
    Link link = Link::make(now);
    std::string token;
};

TEST_F(LinkTest, FreshStatusAndRefusals) {
    EXPECT_EQ(pc("/status", "", now).body, "- false 0 0 none 0 0");
    EXPECT_EQ(link.pin.size(), 8u);
    for (auto path : {"/start", "/manual", "/frame", "/stop", "/nope"}) {
        auto r = pc(path, "monitor", now);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.body, "Rifiutato");
    }
    EXPECT_EQ(link.route(kPhonePort, "/status", "", "", now).status, 403);  // PC route, phone port
}

TEST_F(LinkTest, FiveWrongPinsUseUpThePinUntilReset) {
    std::string pin = link.pin;
    std::string wrong = pin == "00000000" ? "11111111" : "00000000";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(link.route(kPhonePort, "/pair", "", wrong, now).status, 403);
    EXPECT_EQ(link.route(kPhonePort, "/pair", "", pin, now).status, 403);
    link.expire(now + 120s);  // the unpaired Link lapses
    EXPECT_NE(link.pin, "");
    auto r = link.route(kPhonePort, "/pair", "", link.pin, now + 120s);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 32u);
    EXPECT_EQ(r.body.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(link.route(kPhonePort, "/pair", "", link.pin, now + 120s).status, 403);  // paired
}

TEST_F(LinkTest, PairRefusedWhilePeerLinkArmed) {
    peer::state()->armed = true;
    EXPECT_EQ(link.route(kPhonePort, "/pair", "", link.pin, now).status, 403);
    peer::reset(*peer::state(), "", codes::kReady);
    EXPECT_EQ(link.route(kPhonePort, "/pair", "", link.pin, now).status, 200);
}

TEST_F(LinkTest, ClaimKeysBodiesAndExpiry) {
    token = link.route(kPhonePort, "/pair", "", link.pin, now).body;
    EXPECT_EQ(pc("/claim", "monitor view", now, kKey.substr(1)).status, 403);
    EXPECT_EQ(pc("/claim", "monitor view", now, kKey + "0").status, 403);
    EXPECT_EQ(pc("/claim", "monitor view", now, "g123456789abcdef0123456789abcdef").status, 403);
    EXPECT_EQ(pc("/claim", "screen view", now).status, 403);
    auto r = pc("/claim", "monitor manual", now);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 8u);
    EXPECT_EQ(pc("/claim", "monitor manual", now).status, 403);  // one claim at a time
    EXPECT_EQ(pc("/status", "", now).body, "- true 0 0 pending 0 0");
    EXPECT_EQ(pc("/status", "", now, "other").body, "- true 0 0 none 0 0");
    link.expire(now + 59s);
    EXPECT_TRUE(link.claim);
    link.expire(now + 60s);
    EXPECT_FALSE(link.claim);
    EXPECT_EQ(pc("/status", "", now + 60s).body, "- true 0 0 none 0 0");
}

TEST_F(LinkTest, StartMustMatchTheClaim) {
    token = link.route(kPhonePort, "/pair", "", link.pin, now).body;
    ASSERT_EQ(pc("/claim", "monitor manual", now).status, 200);
    EXPECT_EQ(pc("/manual", "monitor", now).status, 403);  // not approved yet
    link.claim->approved = true;
    EXPECT_EQ(pc("/status", "", now).body, "- true 0 0 approved 0 0");
    EXPECT_EQ(pc("/start", "monitor", now).status, 403);   // claim asked for control
    EXPECT_EQ(pc("/manual", "browser", now).status, 403);  // other kind
    EXPECT_EQ(pc("/manual", "monitor", now, "ffffffffffffffffffffffffffffffff").status, 403);
    EXPECT_EQ(pc("/manual", "monitor", now).body, "ok");
    EXPECT_EQ(pc("/manual", "monitor", now).status, 403);  // already sharing
    EXPECT_EQ(pc("/status", "", now).body, "- true monitor 0 approved 0 0");
}

TEST_F(LinkTest, FramesFlowAndReceiptsSurviveResets) {
    share("browser", false);
    EXPECT_EQ(phone("/next", "0", now).body, "wait");
    EXPECT_EQ(pc("/frame", "\xff\xd8 truncated", now).status, 403);
    EXPECT_EQ(link.frame_number, 0u);
    ASSERT_EQ(pc("/frame", kJpeg, now).body, "ok");
    auto r = phone("/next", "0", now);
    EXPECT_EQ(r.content_type, std::string("image/jpeg"));
    EXPECT_EQ(r.content(), kJpeg);
    EXPECT_EQ(r.headers, "X-Frame: 1\r\nX-Surface: browser\r\nX-Manual: false\r\n");
    EXPECT_EQ(phone("/next", "1", now).body, "wait");
    EXPECT_EQ(phone("/seen", "2", now).body, "ok");  // not the frame sent: no change
    EXPECT_EQ(link.seen, 0u);
    EXPECT_EQ(phone("/seen", "+1", now).body, "ok");
    EXPECT_EQ(phone("/seen", "1", now).body, "ok");  // not above seen: counted once
    EXPECT_EQ(pc("/status", "", now).body, "- true browser 1 approved 1 0");
    EXPECT_EQ(pc("/stop", "", now).body, "ok");
    EXPECT_EQ(pc("/status", "", now).body, "- false 0 0 none 1 0");

    share("monitor", false);
    frame_seen(now);
    EXPECT_EQ(phone("/seen", "1", now).body, "ok");
    EXPECT_EQ(phone("/leave", "", now).body, "ok");
    EXPECT_EQ(pc("/status", "", now).body, "- false 0 0 none 1 1");
}

TEST_F(LinkTest, ShareEndsWithoutFramesOrHeartbeat) {
    share("browser", false);
    link.expire(now + 2900ms);
    EXPECT_TRUE(link.share);
    link.expire(now + 3s);  // no frame for 3 s
    EXPECT_FALSE(link.share);
    EXPECT_EQ(phone("/next", "0", now + 3s).status, 403);

    share("browser", false);
    qv::Instant t = now;
    while (pc("/frame", kJpeg, t + 150ms).status == 200) t += 150ms;  // the phone has gone quiet
    EXPECT_EQ(t + 150ms - now, 8100ms);  // first whole 8 s without a heartbeat ends the share
    EXPECT_FALSE(link.share);
}

TEST_F(LinkTest, ControlLapsesToViewWhenHeartbeatIsLate) {
    share("browser", true);
    frame_seen(now);
    EXPECT_NE(phone("/next", "0", now).headers.find("X-Manual: true"), std::string::npos);
    qv::Instant t = now;
    for (int i = 0; i < 25; ++i) {  // 3.75 s of frames without polls
        t += 150ms;
        pc("/frame", kJpeg, t);
    }
    auto r = phone("/next", "0", t);
    EXPECT_NE(r.headers.find("X-Manual: false"), std::string::npos);
    EXPECT_EQ(phone("/input", "1 " + std::to_string(link.sent) + " click 1 1", t).status, 403);
}

TEST_F(LinkTest, TabInputIsParkedForTheNextFrame) {
    share("browser", true);
    frame_seen(now);
    EXPECT_EQ(phone("/input", "1 1 click 100 200", now).body, "ok");
    auto busy = phone("/input", "2 1 click 1 2", now);
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, "busy");
    EXPECT_EQ(pc("/frame", kJpeg, now + 600ms).body, "click 100 200");
    EXPECT_EQ(phone("/next", "1", now + 600ms).headers.substr(0, 10), "X-Frame: 2");
    EXPECT_EQ(phone("/input", "3 2 text  ciao ", now + 700ms).body, "ok");
    EXPECT_EQ(pc("/frame", kJpeg, now + 1350ms).body, "ok");  // parked 650 ms ago: dropped
    EXPECT_FALSE(link.pending_input);
}

TEST_F(LinkTest, InputChecks) {
    share("browser", true);
    for (int i = 0; i < 8; ++i) pc("/frame", kJpeg, now);
    phone("/next", "0", now);  // sent = 8
    struct Case {
        std::string body;
        int status;
    } cases[] = {
        {"1 0 click 1 1", 403},            // frame 0
        {"1 9 click 1 1", 403},            // after sent
        {"1 1 click 1 1", 403},            // 7 behind
        {"1 2 shortcut primary 90", 403},  // not in the phone's language
        {"x 2 click 1 1", 403},           {"1 2", 403}, {"1 2 \xff", 403},  // not UTF-8
        {"5 2 click 1 1", 200},                                             // 6 behind: fine
        {"5 8 click 1 1", 409},                                             // parked input waiting
    };
    for (const auto& c : cases) EXPECT_EQ(phone("/input", c.body, now).status, c.status) << c.body;
    pc("/frame", kJpeg, now);
    EXPECT_EQ(phone("/input", "5 8 click 1 1", now).status, 403);          // sequence not above 5
    EXPECT_EQ(phone("/input", "6 8 click 1 1", now + 850ms).status, 403);  // last frame 850 ms old
}

TEST_F(LinkTest, MonitorInputIsInjectedAtOnce) {
    share("monitor", true);
    frame_seen(now);
    EXPECT_EQ(phone("/input", "1 1 click 32768 32768", now).body, "ok");
    ASSERT_EQ(injected.size(), 1u);
    EXPECT_EQ(injected[0], input::InputAction(input::Pointer{input::Verb::click, 32768, 32768}));
    EXPECT_FALSE(link.pending_input);
    link.inject = inject_fails;  // no permission, no single monitor
    EXPECT_EQ(phone("/input", "2 1 click 1 1", now).status, 403);
    link.inject = queue_full;  // the injecting thread is behind
    EXPECT_EQ(phone("/input", "3 1 click 1 1", now).status, 403);
    link.inject = inject_ok;
    EXPECT_EQ(phone("/input", "4 1 click 1 1", now).body, "ok");
}

TEST_F(LinkTest, ViewOnlyShareRefusesInput) {
    share("monitor", false);
    frame_seen(now);
    EXPECT_EQ(phone("/input", "1 1 click 1 1", now).status, 403);
    EXPECT_TRUE(injected.empty());
}

// The PC page's advice holds on the computer it runs on: it names no other system's windows.
TEST(Pages, ThePcPageNamesNoOtherSystem) {
    const std::string_view page = pages::pc();
    EXPECT_NE(page.find("finestra in primo piano del desktop"), std::string_view::npos);
    EXPECT_EQ(page.find("Windows"), std::string_view::npos);
    EXPECT_EQ(page.find("macOS"), std::string_view::npos);
}

}  // namespace
}  // namespace qv
