// Quorvane: the desktop app. Starts QVCore from its own bundle folder and shows the window;
// "--version" prints the version instead.
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "app/core_process.h"
#include "app/texts.h"
#include "app/window.h"
#include "common/app_window.h"
#include "common/child.h"
#include "common/clock.h"
#include "common/i18n.h"
#include "common/version.h"

int main(int argc, char** argv) {
    // A write to the pipe of a QVCore that has gone fails with EPIPE instead of ending the app;
    // the child gets the default action back before it runs.
    ::signal(SIGPIPE, SIG_IGN);
    if (qv::print_version_if_asked(argc, argv, "Quorvane")) return 0;
    qv::i18n::init("quorvane");
    g_set_prgname(qv::kAppProgram);
    g_set_application_name(std::string(qv::app::kTitle).c_str());
    auto dir = qv::executable_dir();
    if (!dir) {
        std::fputs(std::string(qv::tr(qv::app::kNoFolder)).c_str(), stderr);
        return 1;
    }
    const std::string core = *dir + "/" + qv::app::kCoreName;
    // QVCore starts while the toolkit does; a start that fails is told in the window.
    qv::app::CoreProcess started;
    if (!started.start(core)) started.reaped();
    const bool asked = started.started() && started.send("");  // its first status line
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs(std::string(qv::tr(qv::app::kNoDisplay)).c_str(), stderr);
        if (started.started()) {  // QVCore ends with its input; reaped before we go
            started.close_input();
            (void)qv::wait_until(started.pid(), qv::now() + std::chrono::seconds(5));
            qv::kill_and_reap(started.pid());
        }
        return 1;
    }
    return qv::app::run_window(core, std::move(started), asked);
}
