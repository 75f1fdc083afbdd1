// The accepting side of one listener of the web bridge. One thread waits with epoll on the
// listener and on every connection it accepted, and reads each connection's request head itself;
// a connection costs only its descriptor and its head so far until the whole head (its empty line)
// has arrived, and only then goes to one of the port's four HTTP workers, which serves the rest
// (serve). An idle client, or one that sends its head slowly, therefore never holds a worker.
//
// The limits per connection stay those of serve, counted from the accept: no wait for bytes over
// 2 s, the whole request within 4 s, a head of at most 8192 bytes. Connections waiting for bytes or
// for a worker are bounded by the descriptor limit; when the bound is reached the one due first is
// closed. A full descriptor table costs the newest connection (see common/accept.h), never a
// spinning thread.
//
// The threads run for the life of the process, holding the Link and the listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/fd.h"
#include "common/result.h"
#include "core/src/bridge/link.h"

namespace qv::bridge {

inline constexpr int kWorkers = 4;  // per port

// Connections one port may hold before a worker serves them, for a descriptor limit of `limit`:
// a share of what the process has, at least 16.
size_t waiting_bound(size_t limit);

// Starts the accepting thread and the port's workers for `listener` (made non-blocking here).
// A failure to set it up is returned; a thread that cannot be made ends the process.
qv::Result<void> start_port(qv::Fd listener, uint16_t port, std::shared_ptr<Shared> link);

}  // namespace qv::bridge
