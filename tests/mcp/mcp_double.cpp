// A stand-in for `QVCore --peer-mcp` whose running session program is played by the test: the MCP
// server loop on standard input and output, with a local control client that answers each
// command word from MCP_DOUBLE_ANSWERS ("WORD=reply" lines; a word not listed fails like an
// unreachable session program) and appends every word it is sent to the file MCP_DOUBLE_LOG.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/net.h"
#include "core/src/mcp/protocol.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const char* answers_env = std::getenv("MCP_DOUBLE_ANSWERS");
    const std::string answers = answers_env ? answers_env : "";
    const char* log = std::getenv("MCP_DOUBLE_LOG");
    (void)qv::mcp::protocol::run(
        STDIN_FILENO, STDOUT_FILENO, [&](std::string_view word) -> qv::Result<std::string> {
            if (log) {
                const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT, 0600);
                if (fd >= 0) {
                    (void)qv::net::write_all(fd, std::string(word) + "\n");
                    ::close(fd);
                }
            }
            std::string_view rest = answers;
            while (!rest.empty()) {
                const size_t end = rest.find('\n');
                const std::string_view entry = rest.substr(0, end);
                rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
                if (entry.starts_with(word) && entry.size() > word.size() &&
                    entry[word.size()] == '=') {
                    return std::string(entry.substr(word.size() + 1));
                }
            }
            return qv::errc::unexpected_eof;
        });
    return 0;
}
