/*
 * Drives one end of a Noise channel by hand over a socket, leaving each step to the test.
 * RawPeer::make ties a handshake state to a descriptor; once both handshake messages have passed,
 * split fills t, which seal and recv depend on. Bodies travel behind a two-byte length, and since
 * sealing, framing and writing are separate steps, a test can alter or repeat the bytes in
 * between.
 */
#include "tests/channel/raw_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "common/clock.h"
#include "common/net.h"

namespace qv::channel::test {

// The length goes high byte first and does not count itself: a body of 300 bytes starts with 0x01
// 0x2C.
Buf frame_bytes(const Buf& body) {
    Buf out(2 + body.size());
    out[0] = static_cast<std::byte>(body.size() >> 8);
    out[1] = static_cast<std::byte>(body.size() & 0xff);
    for (size_t i = 0; i < body.size(); ++i) out[2 + i] = body[i];
    return out;
}

void write_raw(int fd, const Buf& data) {
    ASSERT_TRUE(qv::net::write_all(fd, data).ok());
}

bool readable_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A closed connection also counts as readable, so a caller must still look at what recv
    // returns.
    return ::poll(&p, 1, ms) > 0;
}

Buf read_to_end(int fd, size_t limit) {
    Buf out;
    qv::Instant until = qv::now() + std::chrono::seconds(5);
    std::byte buf[4096];
    while (out.size() < limit && qv::now() < until) {
        // Short waits let the loop check its deadline even when nothing arrives.
        if (!readable_within(fd, 100)) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

RawPeer RawPeer::make(qv::Fd fd, Role role, const Key& key, std::string_view prologue) {
    auto hs = noise::HandshakeState::create(kProtocolName, role, qv::net::bytes(prologue), key);
    EXPECT_TRUE(hs.ok());
    return RawPeer{std::move(fd), std::move(*hs), {}};
}

void RawPeer::write_handshake(std::string_view payload) {
    Buf msg(kHandshakeBuffer);
    auto n = hs.write_message(qv::net::bytes(payload), msg);
    ASSERT_TRUE(n.ok());
    // The buffer has room for the largest message; cutting it to size keeps unused bytes out of
    // the frame.
    msg.resize(*n);
    write_raw(fd.get(), frame_bytes(msg));
}

qv::Result<std::string> RawPeer::read_handshake() {
    auto body = frame(fd.get());
    if (!body) return body.error();
    Buf payload(kHandshakeBuffer);
    auto n = hs.read_message(*body, payload);
    if (!n) return n.error();
    payload.resize(*n);
    return text(payload);
}

void RawPeer::split() {
    auto transport = hs.split();
    ASSERT_TRUE(transport.ok());
    t = std::move(*transport);
}

Buf RawPeer::seal(const Buf& plaintext) {
    Buf ct(plaintext.size() + noise::kTagLen);
    EXPECT_TRUE(t.send.encrypt_with_ad({}, plaintext, ct).ok());
    return ct;
}

qv::Result<std::string> RawPeer::recv() {
    auto body = frame(fd.get());
    if (!body) return body.error();
    Buf pt(body->size() - noise::kTagLen);
    QV_TRY(t.recv.decrypt_with_ad({}, *body, pt));
    return text(pt);
}

Key key_of(std::byte fill) {
    Key k;
    k.fill(fill);
    return k;
}

}  // namespace qv::channel::test
