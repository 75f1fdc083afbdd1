#include "relay/conn_table.h"

#include <cassert>

namespace relay {

Conn* ConnTable::find(ConnId id) {
    uint32_t index = static_cast<uint32_t>(id);
    if (index >= conns_.size()) return nullptr;
    Conn& c = conns_[index];
    if (c.phase == Phase::free || c.gen != static_cast<uint32_t>(id >> 32)) return nullptr;
    return &c;
}

Conn& ConnTable::add(qv::Fd fd, Ip ip, Phase phase) {
    uint32_t index;
    if (!free_slots_.empty()) {
        index = free_slots_.back();
        free_slots_.pop_back();
    } else {
        index = static_cast<uint32_t>(conns_.size());
        conns_.emplace_back().index = index;
    }
    Conn& c = conns_[index];
    c.fd = std::move(fd);
    c.phase = phase;
    c.got = 0;
    c.counted = false;
    c.holds_room = false;
    c.local = false;
    c.ip = ip;
    c.events = 0;
    c.hung_up = false;
    c.unwatched = false;
    c.room = 0;
    c.session = nullptr;
    c.proxy.clear();
    ++by_phase_[static_cast<size_t>(phase)];
    ++open_;
    hello_order_.push_back(id_of(c));
    // Entries of connections that left their hello are dropped when they reach the front;
    // when they outnumber the rest the order is rebuilt, so it stays bounded.
    if (hello_order_.size() > 2 * (in_phase(Phase::hello) + in_phase(Phase::proxy)) + 64) {
        std::deque<ConnId> kept;
        for (ConnId id : hello_order_) {
            if (in_hello(id)) kept.push_back(id);
        }
        hello_order_.swap(kept);
    }
    return c;
}

void ConnTable::set_phase(Conn& c, Phase phase) {
    --by_phase_[static_cast<size_t>(c.phase)];
    c.phase = phase;
    ++by_phase_[static_cast<size_t>(phase)];
}

void ConnTable::remove(Conn& c) {
    if (c.phase == Phase::free) return;
    c.fd.reset();  // also leaves the epoll set
    set_phase(c, Phase::free);
    c.session = nullptr;
    c.proxy = std::string();
    ++c.gen;
    free_slots_.push_back(c.index);
    --open_;
}

bool ConnTable::in_hello(ConnId id) {
    Conn* c = find(id);
    return c && (c->phase == Phase::hello || c->phase == Phase::proxy);
}

Conn* ConnTable::oldest_in_hello() {
    while (!hello_order_.empty()) {
        if (in_hello(hello_order_.front())) return find(hello_order_.front());
        hello_order_.pop_front();
    }
    return nullptr;
}

void TimerHeap::compact(size_t live, const std::function<bool(const Timer&)>& is_live) {
    if (heap_.size() <= 2 * live + 64) return;
    std::vector<Timer> kept;
    kept.reserve(live);
    while (!heap_.empty()) {
        if (is_live(heap_.top())) kept.push_back(heap_.top());
        heap_.pop();
    }
    heap_ = decltype(heap_)(std::greater<Timer>(), std::move(kept));
}

}  // namespace relay
