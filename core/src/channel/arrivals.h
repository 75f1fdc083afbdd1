// channel::Arrivals: the connections a responder's listener accepted, kept until the first
// handshake frame of one has arrived whole. A channel's responder reads that frame first, so
// serving connections in the order they were accepted lets one silent client hold back every
// other for a whole frame deadline; serving the one whose frame is there first does not. A
// waiting connection costs its descriptor and a place among at most `max` (when they are full the
// one that waited longest is closed); one that has not delivered its frame within the frame
// deadline of its accept, or that ends first, is closed.
//
// Owned by the one thread that accepts on the listener, which must outlive it. Closing the
// Arrivals closes every connection still waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "common/accept.h"
#include "common/clock.h"
#include "common/fd.h"
#include "common/result.h"

namespace qv::channel {

class Arrivals {
  public:
    // Makes `listener` non-blocking (its failure passes unchanged).
    static qv::Result<Arrivals> make(int listener, size_t max);

    Arrivals(Arrivals&&) = default;

    // Waits at most `wait` (forever without one) for a connection whose first frame has arrived
    // whole, accepting newcomers meanwhile, and gives it as a blocking stream to start the channel
    // on (Channel::start then reads that frame without waiting). Nothing in time: an empty Fd.
    qv::Fd next(std::optional<std::chrono::milliseconds> wait);

    size_t waiting() const { return waiting_.size(); }

  private:
    struct Waiting {
        qv::Fd fd;
        qv::Instant accepted;
        size_t need;  // bytes that make the first frame whole: its header until that is there
    };
    enum class Check { wait, ready, drop };

    explicit Arrivals(int listener, size_t max) : listener_(listener), max_(max) {}
    static Check check(Waiting& w, short revents);
    void accept_some(qv::Instant now);

    int listener_;
    size_t max_;
    qv::net::Acceptor acceptor_;
    std::deque<Waiting> waiting_;  // in the order accepted
};

}  // namespace qv::channel
