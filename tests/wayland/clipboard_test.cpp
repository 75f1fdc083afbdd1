// The clipboard of a wlroots compositor through data control, against wl-clipboard, on sway.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/clipboard/desktop_check.h"
#include "tests/fixtures/run.h"
#include "tests/wayland/desktop.h"

namespace qv::test {
namespace {

TEST(WaylandClipboard, CopiesAndPastesTheRegularSelectionOnly) {
    ASSERT_TRUE(in_wayland_desktop());
    char dir_template[] = "/tmp/qv-clip.XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    Tools tools;
    tools.copy = [&](const std::string& file, bool primary) {
        // wl-copy stays behind serving the text, its output away from ours.
        return run_collect({"/bin/sh", "-c",
                            std::string("wl-copy ") + (primary ? "--primary " : "") +
                                "< \"$0\" >/dev/null 2>&1",
                            file})
            .ok();
    };
    tools.paste = [&](bool primary) -> std::optional<std::string> {
        std::vector<std::string> argv = {"/usr/bin/wl-paste", "--no-newline"};
        if (primary) argv.push_back("--primary");
        auto r = run_collect(argv);
        if (!r.ok()) return std::nullopt;
        return r.out;
    };
    tools.targets = [&] { return run_collect({"/usr/bin/wl-paste", "--list-types"}).out; };
    check_desktop(clipboard::open_wlr, tools, dir);
    (void)run_collect({"/bin/rm", "-rf", dir});
}

// The product's own choice on this desktop is data control, and a compositor that does not
// offer it (or none at all) gives no clipboard.
TEST(WaylandClipboard, AWaylandSessionUsesDataControlOnly) {
    ASSERT_TRUE(in_wayland_desktop());
    EXPECT_TRUE(clipboard::open_desktop([](clipboard::Copy) {}));
    const std::string saved = ::getenv("WAYLAND_DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "qv-no-such-compositor", 1);
    ::setenv("DISPLAY", ":9999", 1);
    EXPECT_FALSE(clipboard::open_desktop([](clipboard::Copy) {}));
    ::setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
}

// GNOME's compositor offers no data control: its desktop has no clipboard to share.
TEST(WaylandClipboardGnome, MutterGivesNoClipboard) {
    ASSERT_TRUE(wayland::session());
    ASSERT_FALSE(in_wayland_desktop()) << "this is sway, not GNOME";
    EXPECT_FALSE(clipboard::open_desktop([](clipboard::Copy) {}));
}

}  // namespace
}  // namespace qv::test
