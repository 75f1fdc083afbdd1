// QVSupport: the host agent. "--window SOCKET" runs the window instance, "--version" prints the
// version; anything else serves one request of QVCore on standard input and output.
#include <signal.h>

#include <cstring>

#include "common/i18n.h"
#include "common/version.h"
#include "support/agent.h"
#include "support/approval.h"

int main(int argc, char** argv) {
    // Writes to a closed pipe or socket fail with an error instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    if (qv::print_version_if_asked(argc, argv, "QVSupport")) return 0;
    qv::i18n::init("qvsupport");
    if (argc >= 2 && std::strcmp(argv[1], "--window") == 0) {
        std::optional<std::string> socket_path;
        if (argc >= 3) socket_path = argv[2];
        return qv::support::window_main(socket_path);
    }
    qv::support::serve(qv::support::Input::standard(), 1, qv::support::real_steps());
    return 0;
}
