// qv-relay: the relay server that lets two computers meet in a room when neither can reach the
// other directly. Runs in the foreground; SIGTERM or SIGINT stops it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "relay/options.h"
#include "relay/server.h"

namespace {

// Many waiting hosts need many descriptors: take all the hard limit allows.
void raise_open_file_limit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = relay::parse_options(args);
    if (auto* help = std::get_if<relay::Help>(&parsed)) {
        (void)help;
        std::fputs(relay::kUsage, stdout);
        return 0;
    }
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "qv-relay: %s\n%s", error->c_str(), relay::kUsage);
        return 2;
    }
    const relay::Config& config = std::get<relay::Config>(parsed);

    // Writes to a peer that has gone fail with EPIPE instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) {
        std::perror("qv-relay: sigprocmask");
        return 1;
    }
    qv::Fd stop_fd(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stop_fd.valid()) {
        std::perror("qv-relay: signalfd");
        return 1;
    }
    raise_open_file_limit();

    auto server = relay::Server::create(config, stderr);
    if (!server) {
        std::fprintf(stderr, "qv-relay: cannot listen on %s: %s\n",
                     qv::net::format_address(config.listen).c_str(),
                     server.error().message().c_str());
        return 1;
    }
    relay::log_line(stderr, "listening on " + qv::net::format_address((*server)->address()) +
                                " (at most " + std::to_string((*server)->max_connections()) +
                                " connections)");
    auto result = (*server)->run(stop_fd.get());
    if (!result) {
        std::fprintf(stderr, "qv-relay: event loop failed: %s\n", result.error().message().c_str());
        return 1;
    }
    relay::log_line(stderr, "stopped");
    return 0;
}
