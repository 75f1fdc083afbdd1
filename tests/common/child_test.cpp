#include "common/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>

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

// What each descriptor of process `pid` names ("pipe:[…]", a path), by number.
std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::stoi(e->d_name);
        if (pid == ::getpid() && fd == ::dirfd(d)) continue;
        char target[PATH_MAX];
        ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target);
        out[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    ::closedir(d);
    return out;
}

// Descriptors we inherited or opened without close-on-exec stay ours: a child holds only its
// standard ones, routed as asked, whatever else is open here.
TEST(Child, HoldsOnlyItsOwnDescriptors) {
    // Strays at the lowest free number, a pipe without close-on-exec, and one at the highest
    // number the limit allows (or at 4095, under a limit that high).
    std::vector<qv::Fd> strays;
    strays.emplace_back(::open("/dev/null", O_RDONLY));
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    strays.emplace_back(p[0]);
    strays.emplace_back(p[1]);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096) - 1);
    strays.emplace_back(::dup2(p[1], highest));
    for (const auto& fd : strays) {
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    const auto ours = descriptors(::getpid());

    const struct Case {
        const char* what;
        qv::Stream err;
    } cases[] = {
        {"error piped", qv::Stream::pipe},
        {"error to /dev/null", qv::Stream::null},
        {"error inherited", qv::Stream::inherit},
    };
    for (const auto& c : cases) {
        qv::ChildOptions opt;
        opt.err = c.err;
        auto child = qv::spawn({"/bin/cat"}, opt);
        ASSERT_TRUE(child.ok()) << c.what;
        // One line through it: the program is running, past its own start-up.
        ASSERT_TRUE(qv::net::write_all(child->in.get(), std::string_view("x\n")).ok());
        qv::LineReader r(child->out.get());
        auto line = r.read_line(10, qv::now() + 5s);
        EXPECT_TRUE(line.ok() && *line == "x") << c.what;

        const auto mine = descriptors(::getpid());
        std::map<int, std::string> expected = {
            {0, mine.at(child->in.get())},
            {1, mine.at(child->out.get())},
            {2, c.err == qv::Stream::pipe   ? mine.at(child->err.get())
                : c.err == qv::Stream::null ? "/dev/null"
                                            : ours.at(2)},
        };
        EXPECT_EQ(descriptors(child->pid), expected) << c.what;
        child->in.reset();
        EXPECT_TRUE(qv::wait_until(child->pid, qv::now() + 5s).ok()) << c.what;
    }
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
