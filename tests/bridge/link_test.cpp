/*
 * Drives bridge::Link through route() with a port, path, key, body and explicit instant, so
 * timeouts are checked by passing later instants instead of sleeping. The fixture keeps one Link
 * and the phone's token. share() takes them through pairing, claim, approval and start in the
 * order the Link demands, and frame_seen() then hands the phone a frame, which an input has to
 * name. One test runs the phone's side on a real thread, and the closing tests cover the TCP table
 * lookup and the PC page's text.
 */
#include "core/src/bridge/link.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/src/bridge/pages.h"
#include "core/src/bridge/peer_user.h"
#include "core/src/peer/state.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using bridge::kPcPort;
using bridge::kPhonePort;
using bridge::Link;
using bridge::Reply;

// Exactly 32 hex digits, in both cases: ClaimKeysBodiesAndExpiry shows that 31 or 33 characters,
// or a letter outside the hex range, get a claim refused.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";
// Carries both the opening and the closing JPEG marker, because a frame without the closing one is
// refused.
const std::string kJpeg = "\xff\xd8 picture \xff\xd9";

// Global because the injectors below are plain functions with no access to the fixture; SetUp
// clears it so actions don't leak from one test into the next.
std::vector<input::InputAction> injected;
// The Pending is built with its outcome already in place, so settling the phone's reply has
// nothing to wait for.
std::shared_ptr<input::Pending> inject_ok(const input::InputAction& a) {
    injected.push_back(a);
    return std::make_shared<input::Pending>(input::Outcome::done);
}
std::shared_ptr<input::Pending> inject_fails(const input::InputAction&) {
    return std::make_shared<input::Pending>(input::Outcome::failed);
}
// Null stands for an action that was never queued, unlike inject_fails, where it was taken and
// then failed. The phone gets 403 either way.
std::shared_ptr<input::Pending> queue_full(const input::InputAction&) {
    return nullptr;
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        injected.clear();
        link.inject = inject_ok;
    }

    // Returns the Reply unsettled, so a test can still read fields such as awaits_command.
    Reply pc(std::string_view path, std::string body, qv::Instant at, std::string_view key = kKey) {
        return link.route(kPcPort, path, key, std::move(body), at);
    }
    // Settles the reply before returning it. Tests that need the id of a parked input call
    // link.route themselves and read awaits_outcome.
    Reply phone(std::string_view path, std::string body, qv::Instant at) {
        return bridge::settle(link.route(kPhonePort, path, token, std::move(body), at));
    }

    // Pairs a phone, claims, approves and starts a share at `now`.
    void share(const std::string& kind, bool manual) {
        // Pairing is refused while a phone is paired, so a test that calls share() twice must end
        // the first pairing with "/stop" or "/leave". The ASSERTs here leave only this helper, not
        // the calling test.
        auto r = link.route(kPhonePort, "/pair", "", link.pin, now);
        ASSERT_EQ(r.status, 200);
        token = r.body;
        r = pc("/claim", kind + (manual ? " manual" : " view"), now);
        ASSERT_EQ(r.status, 200);
        // Sets the approval directly on the claim; without it the start below is refused.
        link.claim->approved = true;
        // The route has to agree with the mode claimed: "/manual" for a "manual" claim, "/start"
        // for a "view" one.
        r = pc(manual ? "/manual" : "/start", kind, now);
        ASSERT_EQ(r.body, "ok");
    }
    // Posts a frame and lets the phone fetch it, so `sent` follows.
    void frame_seen(qv::Instant at) {
        ASSERT_EQ(pc("/frame", kJpeg, at).status, 200);
        // "0" says the phone holds no frame yet, so whatever was posted counts as newer. Fetching
        // sets `sent`, the upper limit for the frame numbers that "/seen" and "/input" may name.
        ASSERT_EQ(phone("/next", "0", at).content_type, std::string("image/jpeg"));
    }

    // A fixed instant, not the real clock. It must stay declared above `link`, whose initializer
    // reads it.
    qv::Instant now{};
    Link link = Link::make(now);
    std::string token;
};

TEST_F(LinkTest, FreshStatusAndRefusals) {
    // The fields that change in these tests are, from the second: phone paired, kind of share, a
    // frame count, the state of the caller's claim, then the browser and monitor receipts.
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
    // Picks a guess that cannot happen to equal the random PIN.
    std::string wrong = pin == "00000000" ? "11111111" : "00000000";
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(link.pin_spent());  // the window has nothing to tell yet
        EXPECT_EQ(link.route(kPhonePort, "/pair", "", wrong, now).status, 403);
    }
    EXPECT_TRUE(link.pin_spent());
    // Even the right PIN fails now, and 429 tells "used up" apart from the 403 of a wrong guess.
    EXPECT_EQ(link.route(kPhonePort, "/pair", "", pin, now).status, 429);  // used up, and said so
    link.expire(now + 120s);  // the unpaired Link lapses
    EXPECT_FALSE(link.pin_spent());
    EXPECT_NE(link.pin, "");
    auto r = link.route(kPhonePort, "/pair", "", link.pin, now + 120s);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 32u);
    EXPECT_EQ(r.body.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(link.route(kPhonePort, "/pair", "", link.pin, now + 120s).status, 403);  // paired
}

TEST_F(LinkTest, WrongPinsCountPerUserAndAllTogether) {
    std::string pin = link.pin;
    std::string wrong = pin == "00000000" ? "11111111" : "00000000";
    auto pair = [&](const std::string& body, uint32_t user) {
        return link.route(kPhonePort, "/pair", "", body, now, user).status;
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pair(wrong, 1001), 403);
    // This refused try must not add to the common total, or the count to twenty below would end
    // one try early.
    EXPECT_EQ(pair(pin, 1001), 429);  // used up for that user only
    EXPECT_EQ(pair(wrong, bridge::kUnknownUser), 403);
    // Three more users, five wrong tries each: twenty tries in all use it up for everyone.
    for (uint32_t user : {1002u, 1003u})
        for (int i = 0; i < 5; ++i) EXPECT_EQ(pair(wrong, user), 403);
    // Four are enough here: 5 from user 1001, 1 from the unknown user and 10 from 1002 and 1003
    // make 16, and these bring it to 20.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pair(wrong, 1004), 403);
    // User 1000 has made no wrong try, so only the common total can refuse it.
    EXPECT_EQ(pair(pin, 1000), 429);
    link.reset(now);  // a new PIN counts afresh
    EXPECT_EQ(pair(link.pin, 1001), 200);
}

TEST_F(LinkTest, PairRefusedWhilePeerLinkArmed) {
    peer::state()->armed = true;
    EXPECT_EQ(link.route(kPhonePort, "/pair", "", link.pin, now).status, 403);
    // The peer state lives outside the fixture; left armed, it would make pairing fail in later
    // tests of the same process.
    peer::reset(*peer::state(), "", codes::kReady);
    EXPECT_EQ(link.route(kPhonePort, "/pair", "", link.pin, now).status, 200);
}

TEST_F(LinkTest, ClaimKeysBodiesAndExpiry) {
    token = link.route(kPhonePort, "/pair", "", link.pin, now).body;
    // One character short, one too long, then the right length with a "g" in it.
    EXPECT_EQ(pc("/claim", "monitor view", now, kKey.substr(1)).status, 403);
    EXPECT_EQ(pc("/claim", "monitor view", now, kKey + "0").status, 403);
    EXPECT_EQ(pc("/claim", "monitor view", now, "g123456789abcdef0123456789abcdef").status, 403);
    EXPECT_EQ(pc("/claim", "screen view", now).status, 403);
    auto r = pc("/claim", "monitor manual", now);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 8u);
    EXPECT_EQ(pc("/claim", "monitor manual", now).status, 403);  // one claim at a time
    EXPECT_EQ(pc("/status", "", now).body, "- true 0 0 pending 0 0");
    // The claim's state shows only to the key that made it; the pairing shows to other keys too.
    EXPECT_EQ(pc("/status", "", now, "other").body, "- true 0 0 none 0 0");
    link.expire(now + 59s);
    EXPECT_TRUE(link.claim);
    // The limit is inclusive: a claim made at 0 s stands at 59 s and is gone at 60 s, while the
    // phone stays paired.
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
    // A well-formed key, so it is refused for not being the claim's own rather than for its shape.
    EXPECT_EQ(pc("/manual", "monitor", now, "ffffffffffffffffffffffffffffffff").status, 403);
    EXPECT_EQ(pc("/manual", "monitor", now).body, "ok");
    EXPECT_EQ(pc("/manual", "monitor", now).status, 403);  // already sharing
    EXPECT_EQ(pc("/status", "", now).body, "- true monitor 0 approved 0 0");
}

TEST_F(LinkTest, FramesFlowAndReceiptsSurviveResets) {
    share("browser", false);
    EXPECT_EQ(phone("/next", "0", now).body, "wait");
    EXPECT_EQ(pc("/frame", "\xff\xd8 truncated", now).status, 403);
    // A refused frame uses up no number, so the next good one is frame 1.
    EXPECT_EQ(link.frame_number, 0u);
    ASSERT_EQ(pc("/frame", kJpeg, now).body, "ok");
    auto r = phone("/next", "0", now);
    EXPECT_EQ(r.content_type, std::string("image/jpeg"));
    EXPECT_EQ(r.content(), kJpeg);
    EXPECT_EQ(r.headers, "X-Frame: 1\r\nX-Surface: browser\r\nX-Manual: false\r\n");
    EXPECT_EQ(phone("/next", "1", now).body, "wait");
    EXPECT_EQ(phone("/seen", "2", now).body, "ok");  // not the frame sent: no change
    EXPECT_EQ(link.seen, 0u);
    // Together the two confirmations must leave the count at 1, as the status below shows.
    EXPECT_EQ(phone("/seen", "+1", now).body, "ok");
    EXPECT_EQ(phone("/seen", "1", now).body, "ok");  // not above seen: counted once
    EXPECT_EQ(pc("/status", "", now).body, "- true browser 1 approved 1 0");
    EXPECT_EQ(pc("/stop", "", now).body, "ok");
    EXPECT_EQ(pc("/status", "", now).body, "- false 0 0 none 1 0");

    share("monitor", false);
    frame_seen(now);
    EXPECT_EQ(phone("/seen", "1", now).body, "ok");
    EXPECT_EQ(phone("/leave", "", now).body, "ok");
    // The browser receipt from the first share is still there after two pairings have ended, and
    // the monitor one has joined it.
    EXPECT_EQ(pc("/status", "", now).body, "- false 0 0 none 1 1");
}

TEST_F(LinkTest, ShareEndsWithoutFramesOrHeartbeat) {
    share("browser", false);
    link.expire(now + 2900ms);
    EXPECT_TRUE(link.share);
    std::string pin = link.pin;
    link.expire(now + 3s);  // no frame for 3 s: the share ends, the phone stays paired
    EXPECT_FALSE(link.share);
    EXPECT_FALSE(link.claim);
    EXPECT_EQ(link.pin, pin);
    // "none" means there is no share, where "wait" means a share without a newer frame.
    EXPECT_EQ(phone("/next", "0", now + 3s).body, "none");
    // Ends the pairing so that share() can pair again.
    phone("/leave", "", now + 3s);

    share("browser", false);
    // Advances only when a frame is accepted. A frame every 150 ms keeps the 3 s frame limit from
    // ending the share, which leaves the missing heartbeat as the only cause.
    qv::Instant t = now;
    while (pc("/frame", kJpeg, t + 150ms).status == 200) t += 150ms;  // the phone has gone quiet
    // 53 steps reach 7950 ms, still under 8 s; the 54th, at 8100 ms, is the first one past it.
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
    // This poll comes 3.75 s after the last one. It still gets a picture, but being late it does
    // not bring control back.
    auto r = phone("/next", "0", t);
    EXPECT_NE(r.headers.find("X-Manual: false"), std::string::npos);
    // Names the frame just fetched, so the refusal comes from the lost control and not from an old
    // frame.
    EXPECT_EQ(phone("/input", "1 " + std::to_string(link.sent) + " click 1 1", t).status, 403);
}

TEST_F(LinkTest, TabInputWaitsForTheTabsOutcome) {
    share("browser", true);
    frame_seen(now);
    // The body is sequence number, frame number, then the action. A tab's input is parked until
    // the PC reports what became of it.
    auto parked = link.route(kPhonePort, "/input", token, "1 1 click 100 200", now);
    ASSERT_EQ(parked.status, 200);
    ASSERT_NE(parked.awaits_outcome, 0u);
    uint64_t id = parked.awaits_outcome;
    EXPECT_FALSE(link.outcome(id));  // on its way
    auto busy = phone("/input", "2 1 click 1 2", now);
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, "busy");
    EXPECT_EQ(pc("/frame", kJpeg, now + 100ms).body, "ok");  // frames carry no commands
    auto command = pc("/commands", "", now + 100ms);
    // The tab gets the outcome's id in place of the phone's sequence and frame numbers, and sends
    // that id back in "/applied".
    EXPECT_EQ(command.body, std::to_string(id) + " click 100 200");
    auto none = pc("/commands", "", now + 100ms);  // taken once only
    EXPECT_EQ(none.body, "none");
    EXPECT_EQ(none.awaits_command, kKey);
    qv::Instant t = now + 150ms;
    // A report for an id that isn't waiting is answered "ok" but must not settle the input that
    // is.
    EXPECT_EQ(pc("/applied", std::to_string(id + 1) + " ok", t).body, "ok");  // another input
    EXPECT_FALSE(link.outcome(id));
    EXPECT_EQ(pc("/applied", std::to_string(id) + " ok", t, "wrong key").status, 403);
    EXPECT_EQ(pc("/applied", std::to_string(id) + " perhaps", t).status, 403);
    EXPECT_EQ(pc("/applied", std::to_string(id) + " ok", t).body, "ok");
    ASSERT_TRUE(link.outcome(id));
    EXPECT_EQ(link.outcome(id)->body, "ok");
    EXPECT_FALSE(link.pending_input);

    // One space separates the verb from its text; the second one and the trailing one belong to
    // the text and must reach the tab unchanged.
    auto text = link.route(kPhonePort, "/input", token, "3 1 text  ciao ", now + 200ms);
    EXPECT_EQ(pc("/commands", "", now + 200ms).body,
              std::to_string(text.awaits_outcome) + " text  ciao ");
    pc("/applied", std::to_string(text.awaits_outcome) + " ignored", now + 200ms);
    EXPECT_EQ(link.outcome(text.awaits_outcome)->body, "ignored");
}

TEST_F(LinkTest, TabInputNobodyCollectsIsDroppedNotApplied) {
    share("browser", true);
    frame_seen(now);
    auto parked = link.route(kPhonePort, "/input", token, "1 1 click 1 2", now);
    link.give_up(parked.awaits_outcome);  // the phone's wait ran out
    EXPECT_EQ(link.outcome(parked.awaits_outcome)->status, 403);
    EXPECT_EQ(pc("/commands", "", now).body, "none");  // never applied later
    // An input taken but never answered, then the share ends: the phone hears a refusal.
    auto taken = link.route(kPhonePort, "/input", token, "2 1 click 1 2", now);
    pc("/commands", "", now);
    EXPECT_EQ(pc("/end", "", now).body, "ok");
    EXPECT_EQ(link.outcome(taken.awaits_outcome)->status, 403);
    EXPECT_TRUE(link.phone_paired());
}

TEST_F(LinkTest, CommandsOnlyForTheRunningTabShareWithItsKey) {
    EXPECT_EQ(pc("/commands", "", now).status, 403);  // no share
    share("monitor", true);
    EXPECT_EQ(pc("/commands", "", now).status, 403);  // a monitor takes input at once
    pc("/stop", "", now);
    share("browser", true);
    EXPECT_EQ(pc("/commands", "", now, "00000000000000000000000000000000").status, 403);
    EXPECT_EQ(pc("/commands", "", now).body, "none");
}

TEST_F(LinkTest, EndingTheShareKeepsThePairing) {
    share("browser", true);
    frame_seen(now);
    std::string pin = link.pin;
    EXPECT_EQ(pc("/end", "", now, "00000000000000000000000000000000").status, 403);
    EXPECT_EQ(pc("/end", "", now).body, "ok");
    EXPECT_EQ(link.pin, pin);
    EXPECT_FALSE(link.share);
    // The phone confirms the frame it fetched before the end: no refusal, nothing counted.
    EXPECT_EQ(phone("/seen", "1", now).body, "ok");
    EXPECT_EQ(phone("/next", "1", now).body, "none");
    EXPECT_EQ(pc("/status", "", now).body, "- true 0 0 none 0 0");
    // Ending a share gives the pairing a full new term, counted from that moment.
    EXPECT_EQ(link.deadline, now + bridge::kPairedLife);
    // The next share starts from frame 1 again.
    auto r = pc("/claim", "browser view", now);
    ASSERT_EQ(r.status, 200);
    link.claim->approved = true;
    EXPECT_EQ(pc("/start", "browser", now).body, "ok");
    frame_seen(now);
    EXPECT_EQ(link.sent, 1u);
    // "/stop" is the end of the pairing: a new PIN.
    EXPECT_EQ(pc("/stop", "", now).body, "ok");
    EXPECT_NE(link.pin, pin);
    EXPECT_FALSE(link.phone_paired());
}

TEST_F(LinkTest, AwaitTabHandsTheCommandOverAcrossThreads) {
    bridge::Shared shared(now);
    shared.link.inject = inject_ok;
    Reply phone_answer;
    std::thread phone_side;
    {
        // share() and frame_seen() work on the fixture's `link`, so the shared Link is swapped in,
        // prepared and swapped back. No lock is needed, as the second thread hasn't started.
        std::swap(shared.link, link);
        share("browser", true);
        frame_seen(now);
        std::swap(shared.link, link);
    }
    std::string phone_token = token;
    auto started = qv::now();
    phone_side = std::thread([&] {
        std::unique_lock lock(shared.mutex);
        auto r = shared.link.route(kPhonePort, "/input", phone_token, "1 1 click 5 6", now);
        // Wakes the PC side if it is already waiting for a command. Either side may come first: if
        // the phone does, "/commands" finds the input parked.
        shared.changed.notify_all();
        phone_answer = bridge::await_tab(shared, lock, std::move(r));
    });
    Reply command;
    {
        std::unique_lock lock(shared.mutex);
        auto r = shared.link.route(kPcPort, "/commands", kKey, "", now);
        command = bridge::await_tab(shared, lock, std::move(r));
    }
    ASSERT_NE(command.body, "none");
    std::string id = command.body.substr(0, command.body.find(' '));
    EXPECT_EQ(command.body, id + " click 5 6");
    {
        std::unique_lock lock(shared.mutex);
        shared.link.route(kPcPort, "/applied", kKey, id + " ok", now);
        shared.changed.notify_all();
    }
    // The thread writes phone_answer, so it may be read only after the join.
    phone_side.join();
    EXPECT_EQ(phone_answer.status, 200);
    EXPECT_EQ(phone_answer.body, "ok");
    // Finishing within one poll period shows that the waits were ended by the notifications, not
    // by running out.
    EXPECT_LT(qv::now() - started, bridge::kCommandPoll);
}

TEST_F(LinkTest, InputChecks) {
    share("browser", true);
    // Only one fetch follows the eight posts, yet `sent` becomes 8: the phone gets the newest
    // frame and skips the others.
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
        {"5 8 click 1 1", 409},                                             // an input on its way
    };
    // The order of the cases matters. The accepted "5 2" stays pending and makes the last case
    // answer 409; its sequence number isn't above 5 either, so the pending input is checked first.
    for (const auto& c : cases) {
        EXPECT_EQ(link.route(kPhonePort, "/input", token, c.body, now).status, c.status) << c.body;
    }
    // Clears the pending input, which would otherwise answer 409 before the sequence number is
    // looked at.
    link.give_up(link.pending_id);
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
    // Each input here has a higher sequence number than the last, so a refusal can only come from
    // the injector.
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

// The kernel's TCP table: the row of the other end's socket, found by both of its addresses.
TEST(PeerUser, OwnerFromTheTcpTable) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:9A44 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0   "
        "     0 1 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:D431 0100007F:99D5 01 00000000:00000000 00:00000000 00000000  1001   "
        "     0 2 1 0000000000000000 20 4 30 10 -1\n"
        "   2: 0100007F:99D5 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0   "
        "     0 3 1 0000000000000000 20 4 30 10 -1\n";
    auto address = [](uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    };
    EXPECT_EQ(bridge::tcp_owner(table, address(0xD431), address(39381)), 1001u);
    // Swapping the addresses selects the other end's row. Its owner 0 is a real answer, distinct
    // from the nullopt given when no row matches.
    EXPECT_EQ(bridge::tcp_owner(table, address(39381), address(0xD431)), 0u);
    EXPECT_EQ(bridge::tcp_owner(table, address(0xD432), address(39381)), std::nullopt);
    EXPECT_EQ(bridge::tcp_owner("", address(0xD431), address(39381)), std::nullopt);
}

// The PC page's advice holds on the computer it runs on: it names no other system's windows.
TEST(Pages, ThePcPageNamesNoOtherSystem) {
    const std::string_view page = pages::pc();
    // Proves the page has its text; on an empty page the two checks below would pass without
    // testing anything.
    EXPECT_NE(page.find("finestra in primo piano del desktop"), std::string_view::npos);
    EXPECT_EQ(page.find("Windows"), std::string_view::npos);
    EXPECT_EQ(page.find("macOS"), std::string_view::npos);
}

}  // namespace
}  // namespace qv
