/*
 * Finds the topmost viewable window of the app on an X display and measures its outer area. The
 * root's children are tried from the top down, and one counts when it or a direct child carries
 * the app's name, so framed and bare windows are both found. Comparing the two windows' sizes
 * gives what the frame adds.
 */
#include "QVScreen/src/app_window_x11.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "common/app_window.h"

namespace qv::screen_helper {
namespace {

// Compares the instance part of WM_CLASS (res_name), not the class part; a window without the
// property is no match.
bool of_the_app(Display* display, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(display, w, &hint)) return false;
    const bool app = hint.res_name && std::strcmp(hint.res_name, kAppProgram) == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return app;
}

// The app's own window: `w` itself, or one of its children (a window manager's frame holds the
// client).
std::optional<Window> app_client(Display* display, Window w) {
    if (of_the_app(display, w)) return w;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i)
        if (of_the_app(display, children[i])) found = children[i];
    if (children) XFree(children);
    return found;
}

}  // namespace

std::optional<AppWindow> app_window_x11(Display* display) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n))
        return std::nullopt;
    std::optional<AppWindow> found;
    // The topmost shown window of the app: the children come bottom to top.
    for (unsigned int i = n; i-- > 0 && !found;) {
        XWindowAttributes a{}, own{};
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        auto client = app_client(display, children[i]);
        if (!client || !XGetWindowAttributes(display, *client, &own)) continue;
        AppWindow w;
        // X sizes leave the border out: a width of 800 with a border of 2 gives 804.
        w.frame = Area{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
        // A frame 810 wide around a client 800 wide gives 10; a client larger than its frame gives
        // 0.
        w.frame_width = std::max(0, w.frame.width - own.width);
        w.frame_height = std::max(0, w.frame.height - own.height);
        found = w;
    }
    if (children) XFree(children);
    return found;
}

}  // namespace qv::screen_helper
