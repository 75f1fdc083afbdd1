// Channel speed: bulk throughput of full-size messages between two threads over loopback TCP,
// and complete handshakes (both ends of Channel::start) one pair at a time. The raw cipher on the
// same buffers and plain TCP on the same sockets are measured alongside for context; run.sh sets
// the figures against OpenSSL's own speed tests of the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "common/net.h"
#include "core/src/channel/channel.h"
#include "core/src/channel/crypto.h"

namespace qv {
namespace {

using channel::Channel;
using channel::Role;

const channel::Key kKey = [] {
    channel::Key k;
    k.fill(std::byte{0x5c});
    return k;
}();

struct Listener {
    qv::Fd fd;
    qv::net::Address address;
    Listener() {
        fd = qv::net::listen_tcp({0x7F000001, 0}, qv::net::Reuse::no).value();
        address = qv::net::local_address(fd.get()).value();
    }
    std::pair<qv::Fd, qv::Fd> pair() const {
        qv::Fd client = qv::net::connect_tcp(address, std::chrono::seconds(2)).value();
        qv::Fd server(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!server.valid()) std::abort();
        return {std::move(client), std::move(server)};
    }
};

std::pair<Channel, Channel> started_pair(const Listener& l) {
    auto [a, b] = l.pair();
    std::optional<qv::Result<Channel>> responder;
    std::thread t([&, fd = std::move(b)]() mutable {
        responder.emplace(
            Channel::start(std::move(fd), Role::responder, kKey, channel::kPeerPrologue));
    });
    auto initiator = Channel::start(std::move(a), Role::initiator, kKey, channel::kPeerPrologue);
    t.join();
    if (!initiator.ok() || !responder->ok()) std::abort();
    return {std::move(*initiator), std::move(**responder)};
}

void BM_ChannelThroughput(benchmark::State& state) {
    Listener l;
    auto [sender, receiver] = started_pair(l);
    std::atomic<bool> stop{false};
    std::thread writer([&, ch = std::move(sender)]() mutable {
        std::vector<std::byte> msg(channel::kMaxMessage, std::byte{0x11});
        while (!stop.load(std::memory_order_relaxed))
            if (!ch.send_bytes(msg).ok()) break;
        // Dropping the channel closes the stream, which ends the reader's drain below.
    });
    for (auto _ : state) {
        auto m = receiver.recv_view();
        if (!m.ok()) std::abort();
        benchmark::DoNotOptimize(m->data());
    }
    stop = true;
    while (receiver.recv_view().ok()) {
    }
    writer.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(channel::kMaxMessage));
}
BENCHMARK(BM_ChannelThroughput)->UseRealTime()->MinTime(1.0);

// Desktop frames as they travel: each a short announcement and the picture in 32000-byte pieces,
// all handed to send_all at once; the receiver appends each piece to the frame it builds.
void BM_ChannelFrames(benchmark::State& state) {
    const size_t frame_bytes = static_cast<size_t>(state.range(0));
    constexpr size_t kPiece = 32000;
    Listener l;
    auto channels = started_pair(l);
    Channel& receiver = channels.second;
    std::atomic<bool> stop{false};
    std::thread writer([&, ch = std::move(channels.first)]() mutable {
        const std::string head = "D 1 F 1 " + std::to_string(frame_bytes);
        std::vector<std::byte> jpeg(frame_bytes, std::byte{0x11});
        std::vector<std::span<const std::byte>> out{qv::net::bytes(head)};
        for (size_t at = 0; at < frame_bytes; at += kPiece)
            out.push_back(std::span(jpeg).subspan(at, std::min(kPiece, frame_bytes - at)));
        while (!stop.load(std::memory_order_relaxed))
            if (!ch.send_all(out).ok()) break;
    });
    std::vector<std::byte> frame;
    frame.reserve(frame_bytes);
    auto one_frame = [&] {
        if (!receiver.recv_view().ok()) return false;
        frame.clear();
        while (frame.size() < frame_bytes) {
            auto piece = receiver.recv_view();
            if (!piece.ok()) return false;
            frame.insert(frame.end(), piece->begin(), piece->end());
        }
        return true;
    };
    for (auto _ : state) {
        if (!one_frame()) std::abort();
        benchmark::DoNotOptimize(frame.data());
    }
    stop = true;
    while (receiver.recv_view().ok()) {
    }
    writer.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frame_bytes));
}
BENCHMARK(BM_ChannelFrames)->Arg(310000)->UseRealTime()->MinTime(1.0);

// The same sockets with no cipher: what loopback TCP gives to 32768-byte writes.
void BM_PlainTcpThroughput(benchmark::State& state) {
    Listener l;
    auto [a, b] = l.pair();
    std::atomic<bool> stop{false};
    std::thread writer([&, fd = std::move(a)]() mutable {
        std::vector<std::byte> msg(channel::kMaxFrame + 2, std::byte{0x11});
        while (!stop.load(std::memory_order_relaxed))
            if (!qv::net::write_all(fd.get(), msg).ok()) break;
    });
    std::vector<std::byte> buf(channel::kMaxFrame + 2);
    for (auto _ : state) {
        if (!qv::net::read_exact(b.get(), buf).ok()) std::abort();
        benchmark::DoNotOptimize(buf.data());
    }
    stop = true;
    while (qv::net::read_exact(b.get(), buf).ok()) {
    }
    writer.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(channel::kMaxMessage));
}
BENCHMARK(BM_PlainTcpThroughput)->UseRealTime()->MinTime(1.0);

// Our ChaCha20-Poly1305 wrapper sealing one full-size message, in one thread.
void BM_RawSeal(benchmark::State& state) {
    channel::crypto::Secret<32> key;
    key.bytes.fill(std::byte{1});
    channel::crypto::Aead aead;
    std::vector<std::byte> msg(channel::kMaxMessage, std::byte{2});
    std::vector<std::byte> out(msg.size() + channel::crypto::kTagLen);
    uint64_t n = 0;
    for (auto _ : state) {
        if (!aead.seal(key, n++, {}, msg, out)) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_RawSeal)->MinTime(1.0);

// A complete handshake: Channel::start on both ends at once, the responder on a standing thread.
// Making the connection and handing it to that thread happen with the timing paused.
void BM_Handshake(benchmark::State& state) {
    Listener l;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<qv::Fd> job;
    bool taken = false, quit = false;
    // The responder's end is awaited by spinning: a sleeping wait would add a thread wake-up that
    // is no part of the handshake.
    std::atomic<int> done{0};  // 1 started, 2 failed
    std::thread responder([&] {
        for (;;) {
            qv::Fd fd;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return job.has_value() || quit; });
                if (quit) return;
                fd = std::move(*job);
                job.reset();
                taken = true;
            }
            cv.notify_all();
            auto ch = Channel::start(std::move(fd), Role::responder, kKey, channel::kPeerPrologue);
            done.store(ch.ok() ? 1 : 2, std::memory_order_release);
        }
    });
    for (auto _ : state) {
        state.PauseTiming();
        auto [a, b] = l.pair();
        {
            std::unique_lock lock(mu);
            job.emplace(std::move(b));
            taken = false;
            done.store(0);
            cv.notify_all();
            cv.wait(lock, [&] { return taken; });
        }
        state.ResumeTiming();
        auto ch = Channel::start(std::move(a), Role::initiator, kKey, channel::kPeerPrologue);
        if (!ch.ok()) std::abort();
        int end;
        while ((end = done.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
        if (end != 1) std::abort();
    }
    {
        std::lock_guard lock(mu);
        quit = true;
    }
    cv.notify_all();
    responder.join();
}
BENCHMARK(BM_Handshake)->UseRealTime()->MinTime(1.0);

// One round trip of a 53-byte message between two threads over loopback TCP: the floor under the
// handshake's two round trips.
void BM_LoopbackRoundTrip(benchmark::State& state) {
    Listener l;
    auto [a, b] = l.pair();
    if (!qv::net::set_nodelay(a.get()).ok() || !qv::net::set_nodelay(b.get()).ok()) std::abort();
    std::thread echo([fd = b.get()] {
        std::byte buf[53];
        while (qv::net::read_exact(fd, buf).ok())
            if (!qv::net::write_all(fd, buf).ok()) return;
    });
    std::byte buf[53]{};
    for (auto _ : state) {
        if (!qv::net::write_all(a.get(), buf).ok() || !qv::net::read_exact(a.get(), buf).ok())
            std::abort();
    }
    a.reset();
    echo.join();
}
BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime()->MinTime(1.0);

// One X25519 key agreement through our wrapper (fresh key pair plus derive), in one thread.
void BM_KeyPairAndDh(benchmark::State& state) {
    auto peer = channel::crypto::KeyPair::generate().value();
    for (auto _ : state) {
        auto mine = channel::crypto::KeyPair::generate();
        if (!mine.ok()) std::abort();
        auto shared = mine->dh(peer.public_key());
        if (!shared.ok()) std::abort();
        benchmark::DoNotOptimize(shared->data());
    }
}
BENCHMARK(BM_KeyPairAndDh)->MinTime(1.0);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
