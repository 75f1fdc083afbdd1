// A file sent through qv-relay by two session loops, against the channel's own throughput through
// the same relay: one process, every connection on loopback, a fresh pair of channels for each
// measurement. Prints one line per run: "RUN channel_MBps files_MBps".
//
//   files_bench QV_RELAY PORT MIB RUNS
//
// Or one end of the channel alone through a relay elsewhere, for a measurement across a link:
// the sending end meets as the host, the receiving end as the joiner, both with the same room
// and key (64 hex digits each); the receiver prints the megabytes per second it received.
//
//   files_bench pump RELAY_IP:PORT ROOM KEY MIB send|receive
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "bench/relay/harness.h"
#include "common/child.h"
#include "common/random.h"
#include "common/status_codes.h"
#include "core/src/channel/channel.h"
#include "core/src/channel/invite.h"
#include "core/src/peer/files.h"
#include "core/src/peer/session.h"
#include "core/src/peer/state.h"

namespace relay_bench {
[[noreturn]] void die(const std::string& what) {
    std::cerr << "files_bench: " << what << "\n";
    std::exit(1);
}
}  // namespace relay_bench

namespace {

using relay_bench::die;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrologue = qv::channel::kRelayPrologue2;

// Two channels through the relay, the host's and the joiner's.
std::pair<qv::channel::Channel, qv::channel::Channel> channels(qv::net::Address relay) {
    auto link = relay_bench::relay_link(relay, qv::random());
    const qv::channel::Key key = qv::random_key();
    std::optional<qv::Result<qv::channel::Channel>> far;
    std::thread t([&] {
        far = qv::channel::Channel::start(std::move(link.b), qv::channel::Role::responder, key,
                                          kPrologue);
    });
    auto near = qv::channel::Channel::start(std::move(link.a), qv::channel::Role::initiator, key,
                                            kPrologue);
    t.join();
    if (!near || !*far) die("handshake");
    return {std::move(*near), std::move(**far)};
}

double mbps(uint64_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// The channel alone: 32000-byte messages, 32 to a write, as many bytes as the file has.
double channel_run(qv::net::Address relay, uint64_t bytes) {
    auto [a, b] = channels(relay);
    std::vector<std::byte> piece(32000, std::byte{0x5a});
    const auto start = Clock::now();
    std::thread reader([&, &b = b] {
        uint64_t got = 0;
        while (got < bytes) {
            auto m = b.recv_view();
            if (!m) die("channel receive");
            got += m->size();
        }
    });
    std::vector<std::span<const std::byte>> batch(32, piece);
    for (uint64_t sent = 0; sent < bytes; sent += 32 * piece.size())
        if (!a.send_all(batch)) die("channel send");
    reader.join();
    return mbps(bytes, Clock::now() - start);
}

qv::peer::Record& record(int side) {
    static qv::peer::Record records[2];
    return records[side];
}

// The file from one session loop to the other, each loop on a thread of its own.
double files_run(qv::net::Address relay, const std::filesystem::path& file, uint64_t bytes) {
    auto [a, b] = channels(relay);
    const qv::u128 generation = qv::random();
    for (int side : {0, 1}) {
        auto s = record(side).lock();
        qv::peer::reset(*s, "", qv::codes::kReady);
        s->generation = generation;
        s->armed = true;
    }
    qv::peer::Now now = [] { return qv::now(); };
    auto sender = qv::peer::session_loop(generation, std::move(a), record(0), now, 2);
    auto receiver = qv::peer::session_loop(generation, std::move(b), record(1), now, 2);
    if (!sender->begin(qv::peer::Route::relay) || !receiver->begin(qv::peer::Route::relay))
        die("begin");
    auto into = record(1).lock()->files;
    auto from = record(0).lock()->files;
    if (!into || !from) die("no transfers (no home?)");
    into->ask = [](const std::shared_ptr<qv::peer::FileTransfers>& t,
                   const qv::files::Progress& offer) {
        std::lock_guard lock(t->mutex);
        t->transfers.accept(offer.id, qv::now());
    };
    std::atomic<bool> stop{false};
    auto loop = [&stop](qv::peer::SessionLoop* l) {
        while (!stop) {
            auto r = l->round();
            if (!r || !*r) die("session ended");
        }
    };
    std::thread ts(loop, sender.get()), tr(loop, receiver.get());
    // Both announcements first, then the offer.
    while (!record(0).lock()->peer || !record(1).lock()->peer)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    {
        std::lock_guard lock(from->mutex);
        if (!from->transfers.send(file, qv::now())) die("send");
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(from->mutex);
        auto p = from->transfers.progress();
        if (p.at(0).phase == qv::files::Phase::saved) break;
        if (p.at(0).ended()) die("the transfer did not complete");
    }
    const auto took = Clock::now() - start;
    stop = true;
    ts.join();
    tr.join();
    return mbps(bytes, took);
}

// One end of a channel through the relay at `relay`, pumping `bytes` one way.
int pump(qv::net::Address relay, qv::u128 room, const qv::channel::Key& key, uint64_t bytes,
         bool send) {
    qv::Fd fd = relay_bench::connect_or_die(relay, 0);
    auto hello = relay::encode_hello({send ? relay::Role::host : relay::Role::joiner, room});
    if (!qv::net::write_all(fd.get(), hello).ok()) die("hello");
    if (send) relay_bench::read_byte(fd.get(), 'R');
    relay_bench::read_byte(fd.get(), 'P');
    auto channel = qv::channel::Channel::start(
        std::move(fd), send ? qv::channel::Role::initiator : qv::channel::Role::responder, key,
        kPrologue);
    if (!channel) die("handshake");
    if (send) {
        std::vector<std::byte> piece(32000, std::byte{0x5a});
        std::vector<std::span<const std::byte>> batch(32, piece);
        for (uint64_t sent = 0; sent < bytes; sent += 32 * piece.size())
            if (!channel->send_all(batch)) die("channel send");
        // The receiver's word that all came, so the stream is not closed under the last bytes.
        auto done = channel->recv();
        return done ? 0 : 1;
    }
    uint64_t got = 0;
    const auto start = Clock::now();
    while (got < bytes) {
        auto m = channel->recv_view();
        if (!m) die("channel receive");
        got += m->size();
    }
    std::printf("%.2f\n", mbps(got, Clock::now() - start));
    return channel->send("done") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string_view(argv[1]) == "pump") {
        auto relay = qv::net::parse_address(argv[2]);
        auto key = qv::channel::key_from_text(argv[4]);
        const std::string room_hex = argv[3];
        if (!relay || !key || room_hex.size() != 32) die("usage: files_bench pump …");
        qv::u128 room = 0;
        for (char c : room_hex)
            room = room << 4 | static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16));
        return pump(*relay, room, *key, std::strtoull(argv[5], nullptr, 10) << 20,
                    std::string_view(argv[6]) == "send");
    }
    if (argc != 5) die("usage: files_bench QV_RELAY PORT MIB RUNS");
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
    const uint64_t bytes = std::strtoull(argv[3], nullptr, 10) << 20;
    const int runs = std::atoi(argv[4]);
    char home[] = "/tmp/qv-files-bench-XXXXXX";
    if (!::mkdtemp(home)) die("mkdtemp");
    ::setenv("HOME", home, 1);
    ::unsetenv("XDG_CONFIG_HOME");
    const std::filesystem::path file = std::filesystem::path(home) / "payload.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (auto& c : block) c = static_cast<char>(std::rand());
        for (uint64_t i = 0; i < (bytes >> 20); ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    qv::ChildOptions options;
    options.in = qv::Stream::null;
    options.out = qv::Stream::null;
    options.err = qv::Stream::null;
    auto relay = qv::spawn({argv[1], "--listen", "127.0.0.1:" + std::to_string(port)}, options);
    if (!relay) die("qv-relay");
    const qv::net::Address at{0x7f000001, port};
    for (int run = 1; run <= runs; ++run) {
        const double channel = channel_run(at, bytes);
        const double files = files_run(at, file, bytes);
        std::printf("%d %.1f %.1f\n", run, channel, files);
        std::fflush(stdout);
        std::filesystem::remove_all(std::filesystem::path(home) / "Downloads");
    }
    qv::kill_and_reap(relay->pid);
    std::filesystem::remove_all(home);
    return 0;
}
