#include "relay/rooms.h"

#include <gtest/gtest.h>

namespace {

using relay::RoomTable;
using Admit = RoomTable::Admit;
using namespace std::chrono_literals;

struct RoomTableTest : ::testing::Test {
    qv::Instant t0 = qv::Instant{} + 1000h;
    RoomTable table{3, 200s, relay::HashKey{7, 9}};
};

TEST_F(RoomTableTest, JoinerTakesTheWaitingHostOnce) {
    ASSERT_EQ(table.host(42, 1, t0), Admit::registered);
    EXPECT_FALSE(table.join(43));  // unknown room
    auto host = table.join(42);
    ASSERT_TRUE(host);
    EXPECT_EQ(*host, 1u);
    EXPECT_FALSE(table.join(42));  // a second joiner finds nobody: one session per invite
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(table.expire(t0 + 1000s).empty());  // a paired room never expires later
}

TEST_F(RoomTableTest, SecondHostLeavesTheFirstInPlace) {
    ASSERT_EQ(table.host(42, 1, t0), Admit::registered);
    EXPECT_EQ(table.host(42, 2, t0 + 1s), Admit::duplicate);
    EXPECT_FALSE(table.leave(42, 2));  // the refused host cannot take the room away
    EXPECT_EQ(table.host_of(42), 1u);
    // Its wait still runs from its own registration.
    EXPECT_TRUE(table.expire(t0 + 200s - 1ns).empty());
    EXPECT_EQ(table.expire(t0 + 200s), std::vector<relay::ConnId>{1});
}

TEST_F(RoomTableTest, WaitEndsAfterTheRoomTimeOutOldestFirst) {
    ASSERT_EQ(table.host(1, 10, t0), Admit::registered);
    ASSERT_EQ(table.host(2, 20, t0 + 5s), Admit::registered);
    ASSERT_EQ(table.host(3, 30, t0 + 5s), Admit::registered);
    EXPECT_EQ(table.next_expiry(), t0 + 200s);
    EXPECT_TRUE(table.expire(t0 + 199s).empty());
    EXPECT_EQ(table.expire(t0 + 200s), std::vector<relay::ConnId>{10});
    EXPECT_EQ(table.next_expiry(), t0 + 205s);
    EXPECT_EQ(table.expire(t0 + 300s), (std::vector<relay::ConnId>{20, 30}));
    EXPECT_FALSE(table.next_expiry());
    EXPECT_FALSE(table.join(2));
}

TEST_F(RoomTableTest, FullTableTakesNoMoreUntilARoomFrees) {
    for (relay::Room r = 1; r <= 3; ++r) ASSERT_EQ(table.host(r, r, t0), Admit::registered);
    EXPECT_EQ(table.host(4, 4, t0), Admit::full);
    EXPECT_EQ(table.host(1, 5, t0), Admit::duplicate);  // a known room is still a duplicate
    ASSERT_TRUE(table.join(2));
    EXPECT_EQ(table.host(4, 4, t0 + 1s), Admit::registered);
    EXPECT_EQ(table.host(5, 5, t0 + 1s), Admit::full);
}

TEST_F(RoomTableTest, LeavingFreesTheRoomAndItsTimer) {
    ASSERT_EQ(table.host(42, 1, t0), Admit::registered);
    EXPECT_FALSE(table.leave(42, 9));  // only its own host takes it away
    EXPECT_TRUE(table.leave(42, 1));
    EXPECT_FALSE(table.join(42));
    // The room can be registered again, and the old timer does not end the new wait.
    ASSERT_EQ(table.host(42, 2, t0 + 100s), Admit::registered);
    EXPECT_TRUE(table.expire(t0 + 250s).empty());
    EXPECT_EQ(table.next_expiry(), t0 + 300s);
    EXPECT_EQ(table.expire(t0 + 300s), std::vector<relay::ConnId>{2});
}

TEST_F(RoomTableTest, ManyShortWaitsLeaveNoStaleTimers) {
    // Hosts that come and go for a long time, always under the room cap: every room that
    // is still waiting expires exactly once, at its own time, and nothing else does.
    RoomTable big{8, 200s, relay::HashKey{1, 1}};
    qv::Instant t = t0;
    for (relay::ConnId id = 1; id <= 100000; ++id) {
        ASSERT_EQ(big.host(id, id, t), Admit::registered);
        if (id % 2 == 0) {
            ASSERT_TRUE(big.leave(id, id));
        } else {
            ASSERT_EQ(big.join(id), id);
        }
        t += 1ms;
    }
    ASSERT_EQ(big.host(7, 7, t), Admit::registered);
    EXPECT_EQ(big.next_expiry(), t + 200s);
    EXPECT_EQ(big.expire(t + 200s), std::vector<relay::ConnId>{7});
}

TEST(AddressCount, CapsEachAddressOnItsOwn) {
    relay::AddressCount count(2);
    EXPECT_TRUE(count.admit(0x7f000001));
    EXPECT_TRUE(count.admit(0x7f000001));
    EXPECT_FALSE(count.admit(0x7f000001));
    EXPECT_TRUE(count.admit(0x7f000002));
    EXPECT_EQ(count.count(0x7f000001), 2u);
    count.release(0x7f000001);
    EXPECT_TRUE(count.admit(0x7f000001));
    count.release(0x7f000009);  // unknown: no effect, no underflow
    EXPECT_EQ(count.count(0x7f000009), 0u);
}

}  // namespace
