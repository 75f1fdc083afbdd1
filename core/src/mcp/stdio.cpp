#include <unistd.h>

#include <csignal>

#include "core/src/mcp/mcp.h"
#include "core/src/mcp/protocol.h"
#include "core/src/peer/local.h"

namespace qv::mcp {

void serve_stdio() {
    // A client that closes its end of our output must stop the server, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    // The start-up discards the server's error: there is nobody to tell.
    const Local local = [](std::string_view word) { return peer::local(word); };
    (void)protocol::run(STDIN_FILENO, STDOUT_FILENO, local, local);
}

}  // namespace qv::mcp
