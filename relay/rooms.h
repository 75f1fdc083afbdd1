// RoomTable: the rooms whose host waits for its joiner. A room is registered by one host, taken
// out when its joiner arrives (an invite admits one session), when its host leaves, or when it
// has waited `max_wait`. Connections are named by the caller's ids; no sockets in here.
// Owned by the relay's event loop; one thread. `now` never goes back between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "relay/address.h"
#include "relay/hello.h"
#include "relay/siphash.h"

namespace relay {

using ConnId = uint64_t;

class RoomTable {
  public:
    RoomTable(size_t max_rooms, qv::Duration max_wait, HashKey key);

    enum class Admit { registered, duplicate, full };
    // Registers `host` as the waiting host of `room`. A room that already has a host keeps it
    // (duplicate); a table holding max_rooms rooms takes no more (full).
    Admit host(Room room, ConnId host, qv::Instant now);
    // The host waiting in `room`, taken out of the table with its room; nothing if unknown.
    std::optional<ConnId> join(Room room);
    // Takes `room` out if `host` is the one waiting in it; false otherwise.
    bool leave(Room room, ConnId host);
    // Hosts that have waited max_wait or more at `now`, taken out with their rooms, oldest first.
    std::vector<ConnId> expire(qv::Instant now);
    // When the next room runs out, if any waits.
    std::optional<qv::Instant> next_expiry();

    size_t size() const { return rooms_.size(); }
    std::optional<ConnId> host_of(Room room) const;

  private:
    struct Hasher {
        HashKey key;
        size_t operator()(Room r) const { return static_cast<size_t>(siphash(key, r)); }
    };
    struct Entry {
        ConnId host;
        uint64_t serial;
    };
    struct Due {
        qv::Instant at;
        Room room;
        uint64_t serial;
    };
    bool live(const Due& d) const;
    void prune_front();
    void compact();

    size_t max_rooms_;
    qv::Duration max_wait_;
    std::unordered_map<Room, Entry, Hasher> rooms_;
    std::deque<Due> queue_;  // registration order, which is expiry order
    uint64_t next_serial_ = 1;
};

// Open connections (or waiting rooms) per source address or prefix, with a cap. Keys are hashed
// with the relay's key, so addresses a client picks cannot crowd one bucket. One thread.
class AddressCount {
  public:
    explicit AddressCount(size_t cap, HashKey key = {}) : cap_(cap), open_(16, Hasher{key}) {}
    // Counts one more from `ip`; false (and nothing counted) at the cap.
    bool admit(Ip ip);
    void release(Ip ip);
    size_t count(Ip ip) const;

  private:
    struct Hasher {
        HashKey key;
        size_t operator()(Ip ip) const { return static_cast<size_t>(siphash(key, ip)); }
    };
    size_t cap_;
    std::unordered_map<Ip, uint32_t, Hasher> open_;
};

}  // namespace relay
