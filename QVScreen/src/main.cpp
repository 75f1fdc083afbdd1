// QVScreen, the screen helper started by QVCore for one desktop session: "host" makes it the
// customer's capture side, otherwise it is the technician's viewer; "manual" allows control;
// "--version" prints the version.
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <string_view>
#include <vector>

#include "QVScreen/src/host.h"
#include "QVScreen/src/options.h"
#include "QVScreen/src/output.h"
#include "QVScreen/src/scale.h"
#include "QVScreen/src/viewer.h"
#include "common/i18n.h"
#include "common/monitors_wayland.h"
#include "common/version.h"

namespace {

using qv::screen_helper::HostFlow;
using qv::screen_helper::Options;
using qv::screen_helper::Viewer;

// The X server going away ends the helper like any other end.
int on_io_error(Display*) {
    qv::screen_helper::stop();
}

// Runs the host flow or the viewer, once, from the main loop.
gboolean present_once(gpointer data) {
    const auto& options = *static_cast<const Options*>(data);
    if (options.host) {
        static HostFlow host(options.control, options.video, options.control && options.clipboard);
        host.present();
    } else {
        static Viewer viewer(options.control, options.video);
        viewer.present();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (qv::print_version_if_asked(argc, argv, "QVScreen")) return 0;
    qv::i18n::init("qvscreen");
    std::vector<std::string_view> args(argv + 1, argv + argc);
    static const Options options = qv::screen_helper::parse_options(args);
    if (options.video) qv::screen_helper::use_video_sizes();

    // The capture and layout watch threads use Xlib connections of their own besides GTK's.
    XInitThreads();
    // GTK runs on the session's own display system, where capture, the layout watch and the
    // permission check go: Wayland when WAYLAND_DISPLAY is set (its X11 server, if the compositor
    // cannot be reached, still shows the consent alert), else X11.
    gdk_set_allowed_backends(qv::wayland::session() ? "wayland,x11" : "x11");
    if (!gtk_init_check(&argc, &argv)) {
        // No desktop to ask on or to show in.
        if (options.host) qv::screen_helper::emit(qv::screen_records::Kind::capture_error);
        qv::screen_helper::stop();
    }
    XSetIOErrorHandler(on_io_error);
    g_idle_add(present_once, const_cast<Options*>(&options));
    gtk_main();
    qv::screen_helper::stop();
}
