// The Quorvane window (GTK 3): one window with the customer's page, the technician's page and
// the phone bridge's page, driving its own QVCore child through the front-end line protocol and
// sending the technician's requests through the local control client on worker threads. Lives
// on the GTK main thread; the main loop never waits on a pipe or a socket.
#pragma once

#include <string>

namespace qv::app {

// Builds the window, starts QVCore from `core_path` and runs the GTK main loop until the window
// is closed and QVCore has ended. Gives the process's exit status.
int run_window(const std::string& core_path);

}  // namespace qv::app
