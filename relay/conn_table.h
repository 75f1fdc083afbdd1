// The relay's connections: a table of slots named by ids (slot index and a generation, so an id
// of a closed connection never finds its successor), counts by phase, the order in which
// connections still in their hello arrived (the oldest is evicted first when the budget runs
// out), and the timers of connections and pairs. No policy in here; owned by the event loop,
// one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/fd.h"
#include "relay/hello.h"
#include "relay/rooms.h"
#include "relay/session_log.h"

namespace relay {

struct Session;

struct Conn {
    qv::Fd fd;
    uint32_t index = 0;  // place in the table; with `gen` it makes the connection id
    uint32_t gen = 0;
    Phase phase = Phase::free;
    uint8_t got = 0;       // hello bytes received
    bool counted = false;  // `ip` holds a place in the per-address and per-prefix counts
    bool holds_room = false;
    bool local = false;   // a front end's own connection (LOCAL header), such as a health check  //
                          // ... and in those of waiting rooms (a host, until it pairs)
    Ip ip = 0;            // the client's address (from the PROXY header behind a front end)
    uint32_t events = 0;  // epoll interest now registered
    // Its peer has ended its stream after the relay ended the stream towards it (a hang-up that
    // is no failure): epoll reports that on every round whatever the interest, so while nothing
    // is wanted from it the connection is taken out of the set (`unwatched`).
    bool hung_up = false;
    bool unwatched = false;
    std::array<std::byte, kHelloSize> hello{};
    Room room = 0;
    qv::Instant registered{};  // when a waiting host got its "R"
    Session* session = nullptr;
    std::string proxy;  // PROXY header bytes received so far, in the proxy phase only
};

class ConnTable {
  public:
    static ConnId id_of(const Conn& c) { return (static_cast<ConnId>(c.gen) << 32) | c.index; }

    // The open connection with this id, or nothing.
    Conn* find(ConnId id);
    // A new connection in `phase` (proxy or hello).
    Conn& add(qv::Fd fd, Ip ip, Phase phase);
    void set_phase(Conn& c, Phase phase);
    // Closes the connection and frees its slot; its id finds nothing from now on.
    void remove(Conn& c);

    size_t open() const { return open_; }
    size_t in_phase(Phase p) const { return by_phase_[static_cast<size_t>(p)]; }
    // The connection that has been in its proxy or hello phase longest, or nothing.
    Conn* oldest_in_hello();
    // Entries kept for the hello order (bounded by twice the connections in it, plus a few).
    size_t hello_order_size() const { return hello_order_.size(); }

    template <typename F>
    void for_each_open(F f) {
        for (Conn& c : conns_) {
            if (c.phase != Phase::free) f(c);
        }
    }

  private:
    bool in_hello(ConnId id);
    std::deque<Conn> conns_;  // stable addresses
    std::vector<uint32_t> free_slots_;
    size_t open_ = 0;
    std::array<size_t, kPhases> by_phase_{};
    std::deque<ConnId> hello_order_;
};

// Timers of connections and pairs, soonest first. An entry whose object has gone stays until it
// is due or until the heap is compacted: the owner calls compact() as objects end, and the heap
// then never holds more than about twice the live timers, however many come and go.
class TimerHeap {
  public:
    enum class Kind : uint8_t { hello, idle, linger, resume };
    struct Timer {
        qv::Instant at;
        uint64_t id;  // connection id, or session serial for idle and resume
        Kind kind;
        bool operator>(const Timer& o) const { return at > o.at; }
    };

    void push(Timer t) { heap_.push(t); }
    bool empty() const { return heap_.empty(); }
    const Timer& top() const { return heap_.top(); }
    void pop() { heap_.pop(); }
    size_t size() const { return heap_.size(); }
    // Drops entries whose object is gone once they outnumber the `live` timers.
    void compact(size_t live, const std::function<bool(const Timer&)>& is_live);

  private:
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> heap_;
};

}  // namespace relay
