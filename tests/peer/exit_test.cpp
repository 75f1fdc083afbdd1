// The session program ends cleanly when its standard input closes while a peer session's thread
// still runs: nothing that thread uses is torn down by the exit handlers (a sanitizer build
// turns such a use into a failing exit status).
#include <gtest/gtest.h>

#include <thread>

#include "core/src/peer/session.h"
#include "tests/bridge/session_program.h"

namespace qv {
namespace {

using namespace qvtest;

TEST(SessionProgramExit, StandardInputClosingDuringAPeerSession) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto customer = qv::spawn({QV_SCRIPTED_PEER});
        ASSERT_TRUE(customer.ok());
        qv::LineReader customer_lines(customer->out.get());
        auto invite = customer_lines.read_line(4096, qv::now() + 10s);
        ASSERT_TRUE(invite.ok());

        SessionProgram program;
        program.line("peer JOIN " + *invite);
        bool in_session = false;
        for (int i = 0; i < 100 && !in_session; ++i) {
            in_session = program.line("").find(peer::kDirectSessionText) != std::string::npos;
            if (!in_session) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(in_session);
        // A request in flight, then rounds of the session loop after the front-end's last look
        // at the peer state.
        program.line("peer CHECK");
        std::this_thread::sleep_for(1s);

        qv::Child& core = program.child();
        core.in.reset();
        auto status = qv::wait_until(core.pid, qv::now() + 10s);
        ASSERT_TRUE(status.ok()) << "the session program did not end";
        core.pid = -1;
        EXPECT_EQ(*status, 0) << "the session program did not end cleanly";
        qv::kill_and_reap(customer->pid);
    }
}

}  // namespace
}  // namespace qv
