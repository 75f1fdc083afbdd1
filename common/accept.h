// Accepting connections when the descriptor table may be full. A listener with a connection
// waiting stays readable, so an accept that fails for want of a descriptor (EMFILE, ENFILE) would
// be retried at once, forever: the accepting thread spins and the waiting client hangs. An
// Acceptor keeps one spare descriptor; on such a failure it gives the spare up for a moment, takes
// the waiting connection off the queue, closes it and takes the spare again. One Acceptor per
// accepting thread; not shared.
#pragma once

#include "common/fd.h"

namespace qv::net {

class Acceptor {
  public:
    Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;
    Acceptor(Acceptor&&) = default;
    Acceptor& operator=(Acceptor&&) = default;

    // One accept4(2) on `listener` (close-on-exec; the connection is a blocking socket). Gives
    // the connection, or an empty Fd when none was taken: nothing waits (EAGAIN on a non-blocking
    // listener), a connection refused for want of descriptors (closed at once), or a failure that
    // concerns only that connection. `full` is set when the descriptor table was full.
    qv::Fd accept(int listener, bool* full = nullptr);

  private:
    qv::Fd spare_;
};

}  // namespace qv::net
