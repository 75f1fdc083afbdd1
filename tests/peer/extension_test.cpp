// The extension of a protocol-2 session: its messages, when the command extends or asks, and
// what each side takes from the other. The state is a plain record; time is the test's.
#include "core/src/peer/extension.h"

#include <gtest/gtest.h>

#include "core/src/peer/capabilities.h"
#include "core/src/peer/state.h"

namespace qv::peer {
namespace {

using namespace std::chrono_literals;

const qv::Instant t0{};

// A running protocol-2 session begun at t0, the other computer offering `features`.
State session(bool hosting, std::vector<std::string> features = {"CHECK", "EXTEND"}) {
    State s;
    s.connected = s.armed = true;
    s.protocol = kProtocol2;
    s.hosting = hosting;
    s.session_start = t0;
    Capabilities caps;
    caps.features = std::move(features);
    s.peer = caps;
    return s;
}

TEST(ExtendMessages, ReadExactlyTheirForms) {
    struct Case {
        std::string_view text;
        std::optional<ExtendMessage::Kind> kind;
        int count;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"EXTEND ASK", ExtendMessage::Kind::ask, 0},
             {"EXTEND 1", ExtendMessage::Kind::granted, 1},
             {"EXTEND 3", ExtendMessage::Kind::granted, 3},
             {"EXTEND 4", std::nullopt, 0},  // past the last extension
             {"EXTEND 0", std::nullopt, 0},
             {"EXTEND 01", std::nullopt, 0},
             {"EXTEND +1", std::nullopt, 0},
             {"EXTEND -1", std::nullopt, 0},
             {"EXTEND ask", std::nullopt, 0},
             {"EXTEND ", std::nullopt, 0},
             {"EXTEND ASK ", std::nullopt, 0},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(extend_message(c.text));
        auto m = parse_extend(c.text);
        ASSERT_EQ(m.has_value(), c.kind.has_value());
        if (!m) continue;
        EXPECT_EQ(m->kind, *c.kind);
        EXPECT_EQ(m->count, c.count);
    }
    EXPECT_FALSE(extend_message("EXTENDED 1"));
    EXPECT_EQ(extend_ask_message(), "EXTEND ASK");
    EXPECT_EQ(extend_granted_message(2), "EXTEND 2");
}

// The command's answer and what it leaves: the customer's computer extends, the technician's
// asks; only in the session's last two minutes, not its last five seconds, and three times.
TEST(ExtendCommand, OnlyInTheWindowBothOffer) {
    struct Case {
        const char* what;
        State s;
        qv::Duration at;
        std::string answer;
        std::string field;  // afterwards
        std::vector<std::string> sent;
    };
    State ended = session(true);
    ended.connected = false;
    State first = session(true);
    first.protocol = 1;
    first.peer.reset();
    State last = session(true);
    last.extensions = 3;
    last.session_limit = kSessionLimit + 3 * kExtension;
    State asked = session(false);
    asked.extend_asked = true;
    for (Case& c : std::vector<Case>{
             {"customer in the window", session(true), 780s, "EXTENDED", "1020 1 3", {"EXTEND 1"}},
             {"customer, 6 s left", session(true), 894s, "EXTENDED", "906 1 3", {"EXTEND 1"}},
             {"customer, 5 s left", session(true), 895s, "INVALID", "5 0 3", {}},
             {"customer, 121 s left", session(true), 779s, "INVALID", "121 0 3", {}},
             {"customer, after three", last, 3480s, "INVALID", "120 3 3", {}},
             {"technician asks", session(false), 800s, "ASKED", "100 0 3 ASKED", {"EXTEND ASK"}},
             {"technician asks again", asked, 800s, "ASKED", "100 0 3 ASKED", {}},
             {"other side without it",
              session(true, {"CHECK"}),
              800s,
              "UNSUPPORTED",
              "100 0 0",
              {}},
             {"first protocol", first, 800s, "UNSUPPORTED", "100 0 0", {}},
             {"no session", ended, 800s, "OFFLINE", "", {}},
         }) {
        SCOPED_TRACE(c.what);
        const qv::Instant now = t0 + c.at;
        EXPECT_EQ(extend(c.s, now), c.answer);
        EXPECT_EQ(session_field(c.s, now), c.field);
        EXPECT_EQ(std::vector<std::string>(c.s.outbox.begin(), c.s.outbox.end()), c.sent);
    }
}

// What each side takes from the other: the customer's computer is asked, the technician's is
// told the count; a count going back, or an ask sent to the technician, is a protocol error.
TEST(ExtendMessages, EachSideTakesItsOwn) {
    State customer = session(true);
    EXPECT_TRUE(take_extend(customer, {ExtendMessage::Kind::ask, 0}));
    EXPECT_TRUE(customer.extend_asked);
    EXPECT_EQ(session_field(customer, t0 + 790s), "110 0 3 ASKED");
    EXPECT_FALSE(take_extend(customer, {ExtendMessage::Kind::granted, 1}));

    State technician = session(false);
    technician.extend_asked = true;
    EXPECT_FALSE(take_extend(technician, {ExtendMessage::Kind::ask, 0}));
    EXPECT_TRUE(take_extend(technician, {ExtendMessage::Kind::granted, 2}));
    EXPECT_EQ(technician.session_limit, kSessionLimit + 2 * kExtension);
    EXPECT_FALSE(technician.extend_asked);
    EXPECT_TRUE(take_extend(technician, {ExtendMessage::Kind::granted, 2}));  // told again
    EXPECT_EQ(technician.session_limit, kSessionLimit + 2 * kExtension);
    EXPECT_FALSE(take_extend(technician, {ExtendMessage::Kind::granted, 1}));
    EXPECT_EQ(session_field(technician, t0 + 2000s), "700 2 3");
}

}  // namespace
}  // namespace qv::peer
