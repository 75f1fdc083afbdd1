/*
 * Runs two kinds of relay on loopback, each on threads of its own. TestRelay serves each
 * connection on a new thread: a host is parked in waiting_ under its room until a joiner names
 * that room, and the joiner's thread then carries the bytes of both. ScriptedRelay gives one
 * connection a fixed answer. mu_ guards the maps and lists the threads share, and the polling
 * loops look at stop_ every 50 ms so that the destructors can join.
 */
#include "tests/channel/relay_fixture.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace qv::channel::test {
namespace {

using namespace std::chrono_literals;

// Accepts one connection, waking up every 50 ms to look at `stop`.
qv::Fd accept_one(int listener, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0)
            return qv::Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    // An invalid descriptor tells the caller that the relay is stopping.
    return {};
}

// Reads the 16 room bytes after the prefix and the role, highest byte first: if only hello[20] is
// set, to 1, the room is 1.
qv::u128 room_of(const std::array<std::byte, 21>& hello) {
    qv::u128 room = 0;
    for (size_t i = 5; i < 21; ++i) room = (room << 8) | static_cast<uint8_t>(hello[i]);
    return room;
}

}  // namespace

TestRelay::TestRelay() {
    // Port 0 lets the system pick a free port, which is then read back for address().
    auto l = qv::net::listen_tcp({0x7F000001, 0}, qv::net::Reuse::no);
    if (l) {
        listener_ = std::move(*l);
        address_ = qv::net::local_address(listener_.get()).value();
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestRelay::~TestRelay() {
    stop_ = true;
    // The acceptor goes first: once it has ended, nothing adds to threads_ and the loop below
    // needs no lock.
    acceptor_.join();
    for (auto& t : threads_) t.join();
}

void TestRelay::accept_loop() {
    while (!stop_) {
        qv::Fd conn = accept_one(listener_.get(), stop_);
        if (!conn.valid()) continue;
        std::lock_guard lock(mu_);
        threads_.emplace_back([this, c = std::move(conn)]() mutable { serve(std::move(c)); });
    }
}

void TestRelay::serve(qv::Fd conn) {
    (void)qv::net::set_timeouts(conn.get(), 5s, 5s);
    std::array<std::byte, 21> hello{};
    if (!qv::net::read_exact(conn.get(), hello).ok()) return;
    qv::u128 room = room_of(hello);
    {
        std::lock_guard lock(mu_);
        // Recorded before any check, so tests can also see hellos that the relay turns down.
        hellos_.push_back(hello);
    }
    if (std::memcmp(hello.data(), "QV11", 4) != 0) return;
    char role = static_cast<char>(hello[4]);
    if (role == 'H') {
        if (!qv::net::write_all(conn.get(), "R").ok()) return;
        std::lock_guard lock(mu_);
        waiting_[room] = std::move(conn);  // kept open until a joiner takes it or the relay stops
        cv_.notify_all();
        return;
    }
    if (role != 'J') return;
    qv::Fd host;
    {
        std::lock_guard lock(mu_);
        auto it = waiting_.find(room);
        if (it == waiting_.end()) return;  // unknown room: close the joiner
        // The host is taken out of the map under the lock, so a second joiner cannot get it. The
        // writes come after the lock is released and do not hold up other connections.
        host = std::move(it->second);
        waiting_.erase(it);
    }
    if (qv::net::write_all(host.get(), "P").ok() && qv::net::write_all(conn.get(), "P").ok())
        pipe_both(host.get(), conn.get(), stop_);
}

void TestRelay::pipe_both(int a, int b, const std::atomic<bool>& stop) {
    std::byte buf[65536];
    while (!stop) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            // A hang-up or error also leads to recv, which hands over any remaining bytes before
            // it reports the end.
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(p[k].fd, buf, sizeof buf, 0);
            // When either side ends, serve returns and both connections are closed.
            if (n <= 0) return;
            // The other end is 1 - k: what arrives from a (k = 0) goes to b.
            if (!qv::net::write_all(p[1 - k].fd, std::span(buf, static_cast<size_t>(n))).ok())
                return;
        }
    }
}

bool TestRelay::wait_registered(qv::u128 room) {
    std::unique_lock lock(mu_);
    // Waits for the map entry itself, since a host gets its "R" just before the entry is made.
    return cv_.wait_for(lock, 5s, [&] { return waiting_.count(room) > 0; });
}

std::vector<std::array<std::byte, 21>> TestRelay::hellos() {
    std::lock_guard lock(mu_);
    return hellos_;
}

ScriptedRelay::ScriptedRelay(std::vector<std::byte> answer, bool close) {
    auto l = qv::net::listen_tcp({0x7F000001, 0}, qv::net::Reuse::no);
    if (l) {
        listener_ = std::move(*l);
        address_ = qv::net::local_address(listener_.get()).value();
    }
    thread_ = std::thread([this, answer = std::move(answer), close] {
        qv::Fd conn = accept_one(listener_.get(), stop_);
        if (!conn.valid()) return;
        std::array<std::byte, 21> hello{};
        (void)qv::net::set_timeouts(conn.get(), 5s, 5s);
        if (!qv::net::read_exact(conn.get(), hello).ok()) return;
        if (!answer.empty() && !qv::net::write_all(conn.get(), answer).ok()) return;
        if (close) return;
        while (!stop_) {
            pollfd p{conn.get(), POLLIN, 0};
            // Incoming bytes are read and dropped, so that the other side's close is noticed.
            if (::poll(&p, 1, 50) > 0) {
                char b;
                if (::recv(conn.get(), &b, 1, 0) <= 0) return;
            }
        }
    });
}

ScriptedRelay::~ScriptedRelay() {
    stop_ = true;
    thread_.join();
}

}  // namespace qv::channel::test
