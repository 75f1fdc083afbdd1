// Pairing time through a real qv-relay on loopback: a technician typing a short code against one
// pasting a relay invite of the old form. The customer's side waits in its room(s) first; the
// time is the technician's, from connecting to the relay until the channel stands (for the code:
// the hello, the pairing, the key exchange and the handshake). Alternating runs, medians.
//   pairing_bench QV_RELAY [RUNS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/net.h"
#include "core/src/channel/invite.h"
#include "core/src/channel/invite2.h"
#include "core/src/peer/attempt.h"
#include "core/src/peer/state.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv::peer::Attempt;
using qv::peer::Side;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "pairing_bench: %s\n", what.c_str());
    std::exit(1);
}

// qv-relay on a free loopback port; its PID.
pid_t start_relay(const char* program, uint16_t port) {
    std::string listen = "127.0.0.1:" + std::to_string(port);
    const char* argv[] = {program, "--listen", listen.c_str(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;  // the relay's line per session is not the benchmark's
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawn(&pid, program, &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) die("cannot start the relay");
    for (int i = 0; i < 200; ++i) {
        if (qv::net::connect_tcp({0x7f000001, port}, 100ms)) return pid;
        std::this_thread::sleep_for(10ms);
    }
    die("the relay does not listen");
}

uint16_t free_port() {
    auto l = qv::net::listen_tcp({0x7f000001, 0}, qv::net::Reuse::no);
    if (!l) die("no port");
    auto a = qv::net::local_address(l->get());
    if (!a) die("no port");
    return a->port;
}

// One pairing: the host waits in its room(s), then the joiner's dial is timed.
double pair_once(qv::u128 generation, qv::channel::Invite host_invite,
                 const qv::channel::Invite& join_invite) {
    auto host = std::async(std::launch::async, [&, generation]() mutable {
        Attempt a = Attempt::begin(generation, Side::host, qv::peer::now());
        bool spent = false;
        if (host_invite.code)
            return Attempt::host_code(
                       a, host_invite, [](auto&) {}, spent)
                .ok();
        return Attempt::dial(a, host_invite).ok();
    });
    std::this_thread::sleep_for(30ms);  // the host has registered its rooms by then
    Attempt j = Attempt::begin(generation, Side::joiner, qv::peer::now());
    auto t0 = Clock::now();
    auto ch = Attempt::dial(j, join_invite);
    auto t1 = Clock::now();
    if (!ch || !host.get()) die("a pairing failed");
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: pairing_bench QV_RELAY [RUNS]");
    int runs = argc > 2 ? std::atoi(argv[2]) : 100;
    ::signal(SIGPIPE, SIG_IGN);
    uint16_t port = free_port();
    pid_t relay = start_relay(argv[1], port);
    qv::net::Address relay1{0x7f000001, port};
    qv::net::Endpoint relay2{qv::net::Endpoint::Kind::ipv4, "127.0.0.1", port};

    qv::u128 generation = qv::random();
    {
        auto s = qv::peer::state();
        s->generation = generation;
        s->armed = true;
    }
    std::vector<double> invite_ms, code_ms;
    for (int i = 0; i < runs; ++i) {
        auto invite = qv::channel::Invite::fresh_relay(relay1);
        invite_ms.push_back(pair_once(generation, invite, invite));

        auto offer = qv::channel::fresh_relay2(relay2);
        offer.code = qv::channel::fresh_code();
        auto typed =
            qv::channel::parse_join(qv::channel::format_code(*offer.code), relay2, std::nullopt);
        if (!typed) die("a code does not parse");
        code_ms.push_back(pair_once(generation, offer, *typed));
    }
    ::kill(relay, SIGTERM);
    ::waitpid(relay, nullptr, 0);

    double base = median(invite_ms), code = median(code_ms);
    std::printf(
        "| pairing through the relay (median of %d) | %.2f ms | %.2f ms (QV2- invite) | %.2f "
        "| ≤ 1.3 |\n",
        runs, code, base, code / base);
    return 0;
}
