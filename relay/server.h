// Server: the relay's event loop. One thread, one epoll set, non-blocking sockets. A client sends
// its hello (after a PROXY v2 header when it comes through a trusted front end); a host gets "R"
// once its room is registered; when the joiner of that room comes, both get "P" and from then on
// each direction of the pair is a Flow that passes bytes on unchanged until its source ends.
// Limits come from the Config. Writes the operator's lines to standard error without blocking
// and serves metrics when asked to. Created, run and dropped by one thread.
#pragma once

#include <functional>
#include <memory>

#include "common/clock.h"
#include "common/net.h"
#include "common/result.h"
#include "relay/notify.h"
#include "relay/options.h"

namespace relay {

// Descriptors the relay needs before it can serve one pair.
size_t minimum_open_files();

class Server {
  public:
    // Binds the listener (and the metrics endpoint); fails with the system error (address in
    // use, not permitted, too few descriptors, …). Lines go to descriptor `log_fd`. Every time
    // limit reads `clock` (the monotonic clock unless a test drives one); the event loop reads
    // it again after each wake-up.
    static qv::Result<std::unique_ptr<Server>> create(const Config& config, int log_fd,
                                                      std::function<qv::Instant()> clock = qv::now);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The address the listener is bound to (its port when port 0 was asked for).
    SocketAddress address() const;
    // Connections the server admits at once (the option, lowered to fit the open-file limit).
    size_t max_connections() const;

    // Serves until told to stop through `signal_fd` (a signalfd for SIGTERM, SIGINT and SIGHUP):
    // SIGTERM stops accepting and lets established pairs run for the drain period, a second
    // SIGTERM or a SIGINT stops at once, SIGHUP changes nothing. Then closes every connection
    // and returns. Fails only when the event loop itself breaks.
    // Tells `notifier` when it is ready, when it starts stopping, and keeps its watchdog fed
    // from the event loop (a loop that hangs stops feeding it).
    qv::Result<void> run(int signal_fd, Notifier& notifier);

    struct Impl;

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace relay
