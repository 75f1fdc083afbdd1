// The Quorvane window (GTK 3): one window with the customer's page, the technician's page and
// the phone bridge's page, driving its own QVCore child through the front-end line protocol and
// sending the technician's requests through the local control client on worker threads. Lives
// on the GTK main thread; the main loop never waits on a pipe or a socket.
#pragma once

#include <string>

#include "app/core_process.h"

namespace qv::app {

// Builds the window and runs the GTK main loop until the window is closed and QVCore has ended;
// QVCore is the one `started` already (its start-up overlaps the toolkit's), or else started
// from `core_path` (and again from there on a restart); `asked` when an empty line was already
// written to it. Gives the process's exit status.
int run_window(const std::string& core_path, CoreProcess started, bool asked);

}  // namespace qv::app
