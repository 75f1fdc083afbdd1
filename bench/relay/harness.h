// What the relay benchmarks share: connections to a relay, pairs through it, the resident memory of
// a process. Each benchmark program defines die(), its own way of giving up.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "common/fd.h"
#include "common/net.h"
#include "common/u128.h"
#include "relay/hello.h"

namespace relay_bench {

// Reports `what` on standard error and ends the program (defined by each benchmark).
[[noreturn]] void die(const std::string& what);

// A no-delay connection from `source` to `a`, tried for up to 2 s while the far end starts.
inline qv::Fd connect_or_die(qv::net::Address a, uint32_t source = 0x7f000001) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 200; ++i) {
        qv::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in src = qv::net::to_sockaddr({source, 0});
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) die("bind");
        sockaddr_in dst = qv::net::to_sockaddr(a);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
            (void)qv::net::set_nodelay(fd.get());
            return fd;
        }
        std::this_thread::sleep_for(10ms);  // still starting
    }
    die("connect to " + qv::net::format_address(a));
}

inline void read_byte(int fd, char want) {
    char c = 0;
    if (::recv(fd, &c, 1, MSG_WAITALL) != 1 || c != want) die(std::string("no ") + want);
}

struct Link {
    qv::Fd a, b;  // bytes written to a come out of b
};

// A pair through the relay: a is the host, b the joiner.
inline Link relay_link(qv::net::Address relay, qv::u128 room, uint32_t source = 0x7f000001) {
    Link l;
    l.a = connect_or_die(relay, source);
    auto h = relay::encode_hello({relay::Role::host, room});
    if (!qv::net::write_all(l.a.get(), h).ok()) die("hello");
    read_byte(l.a.get(), 'R');
    l.b = connect_or_die(relay, source);
    auto j = relay::encode_hello({relay::Role::joiner, room});
    if (!qv::net::write_all(l.b.get(), j).ok()) die("hello");
    read_byte(l.b.get(), 'P');
    read_byte(l.a.get(), 'P');
    return l;
}

// The resident set of process `pid` in MiB.
inline double rss_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib;
            status >> kib;
            return kib / 1024;
        }
    }
    die("no VmRSS");
}

}  // namespace relay_bench
