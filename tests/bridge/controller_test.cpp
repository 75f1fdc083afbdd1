/*
 * Drives Controller with instants computed from a fixed start, so the three- and eight-second
 * limits are checked without sleeping. Each test builds its own controllers, some through a helper
 * that takes them to control with the notice acknowledged. Ticks then apply the limits, heartbeats
 * put them off, and accept judges each input.
 */
#include "core/src/bridge/controller.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using controller::Controller;
using controller::Notice;
using controller::Permission;
using controller::State;
using controller::Surface;

const qv::Instant t0{};

// Acknowledges the notice left by the choice, so later refusals come from the rule under test.
Controller controlling(qv::Instant now = t0) {
    auto c = Controller::start(Surface::browser, Permission::control, now);
    EXPECT_TRUE(c.choose(State::control, now));
    c.acknowledge(c.notice());
    return c;
}

TEST(Controller, SequenceMustRiseStrictly) {
    auto c = controlling();
    // The refused 6 and 4 do not block the sequence: 7 is still above the last accepted 6.
    struct Step {
        uint64_t seq;
        bool accepted;
    } steps[] = {{5, true}, {6, true}, {6, false}, {4, false}, {7, true}};
    for (auto s : steps)
        EXPECT_EQ(c.accept(Surface::browser, s.seq, t0 + 100ms), s.accepted) << s.seq;
    // 8 would be next in order, so only the surface can get it refused.
    EXPECT_FALSE(c.accept(Surface::monitor, 8, t0 + 100ms));  // wrong surface
}

TEST(Controller, HeartbeatsKeepControlIndefinitely) {
    auto c = controlling();
    qv::Instant t = t0;
    for (int i = 0; i < 2000; ++i) {  // 220 s of polls every 110 ms
        t += 110ms;
        c.heartbeat(t);
        c.tick(t);
    }
    EXPECT_EQ(c.state(), State::control);
    EXPECT_TRUE(c.accept(Surface::browser, 1, t));
}

TEST(Controller, ControlLapsesAtThreeSecondsAndNeverReturns) {
    auto c = controlling();
    c.tick(t0 + 2999ms);
    EXPECT_EQ(c.state(), State::control);
    c.tick(t0 + 3s);
    EXPECT_EQ(c.state(), State::view);
    EXPECT_EQ(c.notice(), Notice::changed);
    c.heartbeat(t0 + 3500ms);
    EXPECT_FALSE(c.accept(Surface::browser, 1, t0 + 3600ms));  // notice pending, and view
    c.acknowledge(Notice::changed);
    EXPECT_FALSE(c.accept(Surface::browser, 2, t0 + 3700ms));  // view: no input
}

TEST(Controller, EndsAtEightSecondsOrWhenTheClockGoesBack) {
    auto c = Controller::start(Surface::monitor, Permission::view_only, t0 + 10s);
    c.tick(t0 + 17999ms);
    EXPECT_EQ(c.state(), State::view);
    c.tick(t0 + 18s);
    EXPECT_EQ(c.state(), State::ended);
    EXPECT_EQ(c.notice(), Notice::ended);
    // The end is final: a late heartbeat does not revive the session.
    c.heartbeat(t0 + 18500ms);
    EXPECT_EQ(c.state(), State::ended);

    auto back = Controller::start(Surface::monitor, Permission::view_only, t0 + 10s);
    back.tick(t0 + 9s);
    EXPECT_EQ(back.state(), State::ended);
}

TEST(Controller, ChooseRules) {
    auto view_only = Controller::start(Surface::browser, Permission::view_only, t0);
    EXPECT_FALSE(view_only.choose(State::control, t0));
    EXPECT_FALSE(view_only.accept(Surface::browser, 1, t0));

    auto late = Controller::start(Surface::browser, Permission::control, t0);
    // No tick has run, so choose itself has to apply the three-second limit.
    EXPECT_FALSE(late.choose(State::control, t0 + 3s));

    auto twice = controlling();
    // One second is within the limit, so the refusal comes from control being already chosen.
    EXPECT_FALSE(twice.choose(State::control, t0 + 1s));
}

}  // namespace
}  // namespace qv
