// Quorvane: the desktop app. Starts QVCore from its own bundle folder and shows the window.
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>

#include "app/core_process.h"
#include "app/texts.h"
#include "app/window.h"
#include "common/child.h"

int main(int argc, char** argv) {
    // A write to the pipe of a QVCore that has gone fails with EPIPE instead of ending the app;
    // the child gets the default action back before it runs.
    ::signal(SIGPIPE, SIG_IGN);
    g_set_prgname("quorvane");
    g_set_application_name(std::string(qv::app::kTitle).c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("Quorvane: nessuno schermo disponibile (DISPLAY o WAYLAND_DISPLAY).\n", stderr);
        return 1;
    }
    auto dir = qv::executable_dir();
    if (!dir) {
        std::fputs("Quorvane: cartella del programma non trovata.\n", stderr);
        return 1;
    }
    return qv::app::run_window(*dir + "/" + qv::app::kCoreName);
}
