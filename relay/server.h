// Server: the relay's event loop. One thread, one epoll set, non-blocking sockets. A client sends
// its hello; a host gets "R" once its room is registered; when the joiner of that room comes,
// both get "P" and from then on the bytes of each side are spliced to the other through a pipe
// per direction, unchanged, until one side closes. Limits come from the Config.
// Writes one line per session start and end to `log`. Created, run and dropped by one thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/net.h"
#include "common/result.h"
#include "relay/options.h"

namespace relay {

// Writes "TIME qv-relay TEXT" (UTC) as one line and flushes it.
void log_line(std::FILE* log, const std::string& text);

class Server {
  public:
    // Binds the listener; fails with the system error (address in use, not permitted, …).
    static qv::Result<std::unique_ptr<Server>> create(const Config& config, std::FILE* log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The address the listener is bound to (its port when port 0 was asked for).
    qv::net::Address address() const;
    // Connections the server admits at once (the option, lowered to fit the open-file limit).
    size_t max_connections() const;

    // Serves until `stop_fd` becomes readable, then closes every connection and returns.
    // Fails only when the event loop itself breaks.
    qv::Result<void> run(int stop_fd);

    struct Impl;

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace relay
