#include <unistd.h>

#include <csignal>

#include "core/src/mcp_protocol/mcp.h"
#include "core/src/mcp_protocol/protocol.h"
#include "core/src/peer/local.h"

namespace peer_mcp {

void serve_stdio() {
    // A client that closes its end of our output must stop the server, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    // The start-up discards the server's error: there is nobody to tell.
    (void)protocol::run(STDIN_FILENO, STDOUT_FILENO,
                        [](std::string_view word) { return peer::local(word); });
}

}  // namespace peer_mcp
