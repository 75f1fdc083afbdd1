// Test fixtures for the channel, beside the shared ones (bytes, loopback pairs): a hand-driven
// Noise peer that speaks the channel's wire format frame by frame, so tests can send what a real
// channel never would (wrong payloads, replays, tampered bytes) and watch exactly what comes back.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "common/result.h"
#include "core/src/channel/channel.h"
#include "core/src/channel/noise.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/loopback.h"

namespace qv::channel::test {

using Buf = qv::test::Bytes;
using qv::test::bytes;
using qv::test::tcp_pair;
using qv::test::text;

// Writes a frame header announcing `length` and then `body` (which need not match).
void write_raw(int fd, const Buf& data);
Buf frame_bytes(const Buf& body);

// Whether anything (or the end of the stream) arrives on `fd` within `ms`.
bool readable_within(int fd, int ms);
// Reads until the other side closes, at most `limit` bytes or 5 seconds; gives what came.
Buf read_to_end(int fd, size_t limit = 1 << 20);

// The hand-driven peer. Its handshake steps stop where the test says.
struct RawPeer {
    qv::Fd fd;
    noise::HandshakeState hs;
    noise::Transport t;

    static RawPeer make(qv::Fd fd, Role role, const Key& key,
                        std::string_view prologue = kPeerPrologue);
    void write_handshake(std::string_view payload);
    // Reads one handshake frame; gives its payload, or an error.
    qv::Result<std::string> read_handshake();
    void split();
    Buf seal(const Buf& plaintext);  // a transport frame body
    void send(const Buf& plaintext) { write_raw(fd.get(), frame_bytes(seal(plaintext))); }
    qv::Result<std::string> recv();
};

Key key_of(std::byte fill);

}  // namespace qv::channel::test
