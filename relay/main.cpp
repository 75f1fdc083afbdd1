// qv-relay: the relay server that lets two computers meet in a room when neither can reach the
// other directly. Runs in the foreground; SIGTERM drains it, a second SIGTERM or SIGINT stops it
// at once, SIGHUP changes nothing.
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
#include "relay/version.h"

namespace {

// Many waiting hosts need many descriptors: take all the hard limit allows. Gives the limit.
size_t raise_open_file_limit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        ::getrlimit(RLIMIT_NOFILE, &rl);
    }
    return rl.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(rl.rlim_cur);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = relay::parse_options(args);
    if (std::holds_alternative<relay::Help>(parsed)) {
        std::fputs(relay::kUsage, stdout);
        return 0;
    }
    if (std::holds_alternative<relay::Version>(parsed)) {
        std::printf("qv-relay %s\n", relay::kVersion);
        return 0;
    }
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "qv-relay: %s\n%s", error->c_str(), relay::kUsage);
        return 2;
    }
    const relay::Config& config = std::get<relay::Config>(parsed);

    // Writes to a peer that has gone fail with EPIPE instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &handled, nullptr) != 0) {
        std::perror("qv-relay: sigprocmask");
        return 1;
    }
    qv::Fd signal_fd(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signal_fd.valid()) {
        std::perror("qv-relay: signalfd");
        return 1;
    }
    size_t limit = raise_open_file_limit();
    if (limit < relay::minimum_open_files()) {
        std::fprintf(stderr,
                     "qv-relay: the open-file limit (%zu) is too low to serve a single pair; "
                     "at least %zu are needed\n",
                     limit, relay::minimum_open_files());
        return 1;
    }

    auto server = relay::Server::create(config, 2);
    if (!server) {
        std::fprintf(stderr, "qv-relay: cannot listen on %s: %s\n",
                     relay::format_socket_address(config.listen).c_str(),
                     server.error().message().c_str());
        return 1;
    }
    // The service manager's socket, when it gave one: readiness once listening, the watchdog.
    relay::Notifier notifier = relay::Notifier::from_environment();
    auto result = (*server)->run(signal_fd.get(), notifier);
    if (!result) {
        std::fprintf(stderr, "qv-relay: event loop failed: %s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}
