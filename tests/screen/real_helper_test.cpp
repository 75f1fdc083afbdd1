// The bridge with the real screen helper: a link to the built QVScreen next to this executable,
// on a private Xvfb. A viewer Screen that receives "OK" starts the helper, hands it a real JPEG,
// and the helper's acknowledgement comes back through the reader thread; the end of the session
// stops the helper, which is reaped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/child.h"
#include "core/src/screen/screen.h"
#include "tests/fixtures/run.h"
#include "tests/fixtures/xvfb.h"
#include "tests/screen/fixture.h"

namespace qv::screen::test {
namespace {

using namespace std::chrono_literals;

class RealHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.start(1600, 1000));
        // The helper inherits this environment unchanged.
        ::setenv("DISPLAY", x_.name().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
    }

    qv::test::Xvfb x_;
    ChannelPair link = channel_pair();
};

TEST_F(RealHelper, ViewerAcknowledgesAFrameItDrew) {
    auto picture = bytes(
        qv::test::run_collect({"/usr/bin/convert", "-size", "640x400", "xc:#3366cc", "jpg:-"}).out);
    ASSERT_TRUE(valid(picture));

    auto host = Screen::create(5, Side::host, Access::view);
    auto viewer = Screen::create(5, Side::viewer, Access::view);
    host->accept();
    ASSERT_TRUE(host->capture(picture).ok());
    ASSERT_TRUE(host->flush(link.near).ok());  // "OK", then frame 1
    for (int i = 0; i < 2; ++i) {
        auto m = link.far.recv();
        ASSERT_TRUE(m.ok());
        ASSERT_EQ(m->rfind("D 5 ", 0), 0u);
        ASSERT_TRUE(viewer->receive(m->substr(4), link.far).ok()) << *m;
    }
    ASSERT_TRUE(eventually([&] { return viewer->snapshot().shown == 1; }, 20s))
        << "no acknowledgement; status: " << viewer->status();
    ASSERT_TRUE(viewer->flush(link.far).ok());
    auto helpers = children();
    EXPECT_EQ(helpers.size(), 2u) << "Xvfb and the helper";
    auto ack = link.near.recv();
    ASSERT_TRUE(ack.ok());
    EXPECT_EQ(*ack, "D 5 A 1");
    ASSERT_TRUE(host->receive("A 1", link.near).ok());
    EXPECT_EQ(viewer->status(), "Desktop remoto · sola visione · 1 immagini · 0 input");

    viewer->finish(kEndedLocallyText, codes::kDesktopEnded);
    EXPECT_TRUE(released(viewer)) << "the bridge threads let the Screen go";
    EXPECT_EQ(children(), std::vector<pid_t>{x_.pid()}) << "the helper was reaped";
    EXPECT_EQ(viewer->status(), "Desktop terminato localmente");
}

}  // namespace
}  // namespace qv::screen::test
