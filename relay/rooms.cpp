/*
 * Keeps the waiting rooms in a hash map and their deadlines in a queue, and counts what each
 * address holds. Leaving or joining erases the map entry but not its queue entry, which turns
 * stale and is skipped or pruned later. A serial shared by both tells a stale deadline from that
 * of a newer registration of the same room.
 */
#include "relay/rooms.h"

#include <cassert>

namespace relay {

RoomTable::RoomTable(size_t max_rooms, qv::Duration max_wait, HashKey key)
    : max_rooms_(max_rooms), max_wait_(max_wait), rooms_(16, Hasher{key}) {}

RoomTable::Admit RoomTable::host(Room room, ConnId host, qv::Instant now) {
    if (rooms_.contains(room)) return Admit::duplicate;
    if (rooms_.size() >= max_rooms_) return Admit::full;
    uint64_t serial = next_serial_++;
    rooms_.emplace(room, Entry{host, serial});
    // One fixed wait and a clock that never goes back keep the queue sorted by deadline, so expiry
    // needs to look at the front alone.
    queue_.push_back({now + max_wait_, room, serial});
    return Admit::registered;
}

std::optional<ConnId> RoomTable::join(Room room) {
    auto it = rooms_.find(room);
    if (it == rooms_.end()) return std::nullopt;
    // Copied out first, as erasing invalidates the iterator.
    ConnId host = it->second.host;
    rooms_.erase(it);
    compact();
    return host;
}

bool RoomTable::leave(Room room, ConnId host) {
    auto it = rooms_.find(room);
    // The id check keeps a connection from removing a room that another host holds.
    if (it == rooms_.end() || it->second.host != host) return false;
    rooms_.erase(it);
    compact();
    return true;
}

std::vector<ConnId> RoomTable::expire(qv::Instant now) {
    std::vector<ConnId> out;
    while (!queue_.empty() && queue_.front().at <= now) {
        const Due d = queue_.front();
        queue_.pop_front();
        auto it = rooms_.find(d.room);
        if (it != rooms_.end() && it->second.serial == d.serial) {
            out.push_back(it->second.host);
            rooms_.erase(it);
        }
    }
    return out;
}

std::optional<qv::Instant> RoomTable::next_expiry() {
    prune_front();
    if (queue_.empty()) return std::nullopt;
    return queue_.front().at;
}

std::optional<ConnId> RoomTable::host_of(Room room) const {
    auto it = rooms_.find(room);
    if (it == rooms_.end()) return std::nullopt;
    return it->second.host;
}

bool RoomTable::live(const Due& d) const {
    auto it = rooms_.find(d.room);
    return it != rooms_.end() && it->second.serial == d.serial;
}

void RoomTable::prune_front() {
    while (!queue_.empty() && !live(queue_.front())) queue_.pop_front();
}

// Rooms that ended early leave their entry in the queue; once those outnumber the live rooms
// the queue is rebuilt, so hosts that come and go quickly cannot make it grow without bound.
void RoomTable::compact() {
    prune_front();
    // With 10 live rooms the rebuild starts at 85 entries; the slack spreads its cost over many
    // departures.
    if (queue_.size() <= 2 * rooms_.size() + 64) return;
    std::deque<Due> kept;
    for (const Due& d : queue_) {
        if (live(d)) kept.push_back(d);
    }
    queue_.swap(kept);
    // Each live room has exactly one deadline with its serial.
    assert(queue_.size() == rooms_.size());
}

bool AddressCount::admit(Ip ip) {
    auto [it, fresh] = open_.try_emplace(ip, 0);
    if (it->second >= cap_) {
        // A fresh entry fails only when the cap is 0; it is removed so that refusals leave nothing
        // behind.
        if (fresh) open_.erase(it);
        return false;
    }
    ++it->second;
    return true;
}

void AddressCount::release(Ip ip) {
    auto it = open_.find(ip);
    if (it == open_.end()) return;
    // Erasing at zero limits the map to addresses that still hold something.
    if (--it->second == 0) open_.erase(it);
}

size_t AddressCount::count(Ip ip) const {
    auto it = open_.find(ip);
    return it == open_.end() ? 0 : it->second;
}

}  // namespace relay
