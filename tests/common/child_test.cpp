#include "common/child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "common/lines.h"
#include "common/net.h"

namespace {

using namespace std::chrono_literals;

TEST(Child, PipesEnvironmentAndStatus) {
    qv::ChildOptions opt;
    opt.env = {{"QV_CHILD_TEST", "yes"}};
    auto c = qv::spawn({"/bin/sh", "-c", "read x; echo \"$x $QV_CHILD_TEST\"; exit 3"}, opt);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(qv::net::write_all(c->in.get(), std::string_view("hello\n")).ok());
    c->in.reset();
    qv::LineReader r(c->out.get());
    auto line = r.read_line(100, qv::now() + 5s);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, "hello yes");
    auto st = qv::wait_until(c->pid, qv::now() + 5s);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(*st, 3);
}

TEST(Child, BrokenPipeActionIsDefaultInChild) {
    // Even when we ignore SIGPIPE, the child must die of it when writing to a closed pipe.
    ::signal(SIGPIPE, SIG_IGN);
    auto c = qv::spawn({"/bin/sh", "-c", "sleep 0.2; while :; do echo x; done"});
    ASSERT_TRUE(c.ok());
    c->out.reset();
    auto st = qv::wait_until(c->pid, qv::now() + 10s);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(*st, 128 + SIGPIPE);
}

TEST(Child, LateChildIsKilledAndReaped) {
    qv::ChildOptions opt;
    opt.in = opt.out = qv::Stream::null;
    auto c = qv::spawn({"/bin/sleep", "30"}, opt);
    ASSERT_TRUE(c.ok());
    auto st = qv::wait_until(c->pid, qv::now() + 50ms);
    EXPECT_TRUE(qv::is(st.error(), qv::errc::timed_out));
    qv::kill_and_reap(c->pid);
    EXPECT_EQ(::kill(c->pid, 0), -1);  // gone: no zombie left
}

}  // namespace
