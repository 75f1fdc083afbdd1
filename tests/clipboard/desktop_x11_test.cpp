// The X11 clipboard on a private Xvfb, against xclip.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/clipboard/desktop_check.h"
#include "tests/fixtures/run.h"
#include "tests/fixtures/xvfb.h"

namespace qv::test {
namespace {

TEST(ClipboardX11, CopiesAndPastesTheClipboardSelectionOnly) {
    Xvfb x;
    ASSERT_TRUE(x.start(640, 480));
    ::setenv("DISPLAY", x.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // literal.
    char dir_template[] = "/tmp/qv-clip.XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    auto selection = [](bool primary) { return primary ? "primary" : "clipboard"; };
    Tools tools;
    // The file name is passed as the argument after the script, which sh exposes as $0; quoted
    // there, it needs no escaping.
    tools.copy = [&](const std::string& file, bool primary) {
        // xclip stays behind as the selection's owner, its output away from ours.
        return x
            .run({"/bin/sh", "-c",
                  std::string("xclip -selection ") + selection(primary) +
                      " -i \"$0\" >/dev/null 2>&1",
                  file})
            .ok();
    };
    // A failed xclip run gives no value, which the polling loops in check_desktop take as "not
    // there yet" and try again.
    tools.paste = [&](bool primary) -> std::optional<std::string> {
        auto r = x.run({"/usr/bin/xclip", "-selection", selection(primary), "-o"});
        if (!r.ok()) return std::nullopt;
        return r.out;
    };
    // Asking for TARGETS makes the selection's owner list the formats it offers, not the text.
    tools.targets = [&] {
        return x.run({"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}).out;
    };
    // The backend is given only a callback, so it learns the display from the environment; DISPLAY
    // has to be set before this.
    check_desktop(clipboard::open_x11, tools, dir);
    (void)run_collect({"rm", "-rf", dir});
}

TEST(ClipboardX11, NoDisplayIsNoClipboard) {
    ::setenv("DISPLAY", ":9999", 1);
    EXPECT_FALSE(clipboard::open_x11([](clipboard::Copy) {}));
}

}  // namespace
}  // namespace qv::test
