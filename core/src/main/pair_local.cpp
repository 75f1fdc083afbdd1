#include "core/src/main/pair_local.h"

#include <unistd.h>

#include <cerrno>

#include "common/net.h"
#include "common/utf8.h"
#include "core/src/peer/local.h"

namespace qv::pair_local {
namespace {

constexpr size_t kMaxInput = 180;

// One line of at most 180 bytes in all (cut there); nothing when reading fails.
std::optional<std::string> read_line() {
    std::string line;
    char c;
    while (line.size() < kMaxInput) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

}  // namespace

std::optional<std::string> accept(std::string_view input) {
    if (!qv::utf8::valid(input)) return std::nullopt;
    std::string_view text = qv::utf8::trim(input);
    static constexpr std::string_view kWords[] = {"STOP",    "VIEW",       "INVITE",       "DIRECT",
                                                  "CONTROL", "END_SCREEN", "SCREEN_STATUS"};
    for (auto w : kWords) {
        if (text == w) return std::string(text);
    }
    if (text.size() > 5 && text.starts_with("JOIN ")) return std::string(text);
    return std::nullopt;
}

void run() {
    auto line = read_line();
    if (!line) return;
    auto command = accept(*line);
    if (!command) return;
    auto reply = peer::local(*command);
    (void)qv::net::write_all(STDOUT_FILENO, (reply ? *reply : std::string("OFFLINE")) + "\n");
}

}  // namespace qv::pair_local
