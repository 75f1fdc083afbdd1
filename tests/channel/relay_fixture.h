// A small relay for tests, with the behaviour the relay meeting relies on: it reads the 21-byte
// hello, answers a host "R" once its room is registered, pairs the first joiner of a registered
// room (answering both "P") and then passes bytes both ways; a joiner of an unknown room is closed.
// It records every hello it read. Runs on 127.0.0.1 on a free port; stopped and joined when
// dropped.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/net.h"
#include "common/random.h"

namespace qv::channel::test {

class TestRelay {
  public:
    TestRelay();
    ~TestRelay();

    qv::net::Address address() const { return address_; }
    // Waits up to 5 seconds until a host has registered `room`.
    bool wait_registered(qv::u128 room);
    std::vector<std::array<std::byte, 21>> hellos();

  private:
    void accept_loop();
    void serve(qv::Fd conn);
    static void pipe_both(int a, int b, const std::atomic<bool>& stop);

    qv::Fd listener_;
    qv::net::Address address_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<qv::u128, qv::Fd> waiting_;  // registered room -> host connection
    std::vector<std::array<std::byte, 21>> hellos_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A relay stand-in that answers the first connection's hello with fixed bytes and then, if
// `close` is set, closes; otherwise it keeps the connection open until dropped.
class ScriptedRelay {
  public:
    ScriptedRelay(std::vector<std::byte> answer, bool close);
    ~ScriptedRelay();
    qv::net::Address address() const { return address_; }

  private:
    qv::Fd listener_;
    qv::net::Address address_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qv::channel::test
