// QVCore: the first argument chooses the program — "--peer-mcp" the MCP server, "--pair-local" the
// one-shot local command client, "--version" prints the version, anything else the session
// program (whose status lines carry a fourth field, the state word, when that argument is
// "--status-codes"). Exit status is always 0.
#include <signal.h>

#include <cstring>

#include "common/i18n.h"
#include "common/status_codes.h"
#include "common/version.h"
#include "core/src/main/launch.h"
#include "core/src/main/pair_local.h"
#include "core/src/mcp/mcp.h"

int main(int argc, char** argv) {
    // Writes to closed sockets and pipes fail with EPIPE instead of ending the process; children
    // get the default action back before they run.
    ::signal(SIGPIPE, SIG_IGN);
    if (qv::print_version_if_asked(argc, argv, "QVCore")) return 0;
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "--peer-mcp") == 0) {
        qv::mcp::serve_stdio();
        return 0;
    }
    if (std::strcmp(mode, "--pair-local") == 0) {
        qv::pair_local::run();
        return 0;
    }
    // The session program shows its texts in the person's language; the MCP server and the
    // one-shot client above answer their callers with the same texts in every locale.
    qv::i18n::init("qvcore");
    // Further arguments are ignored; a front-end that reads state words asks for them first.
    qv::launch::run(mode == qv::codes::kArgument);
    return 0;
}
