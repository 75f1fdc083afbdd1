#include "core/src/channel/channel.h"

#include <poll.h>

#include <cerrno>

#include "common/net.h"
#include "common/utf8.h"

namespace qv::channel {
namespace {

std::span<const std::byte> as_bytes(std::string_view s) {
    return qv::net::bytes(s);
}

void put_length(std::byte* at, size_t length) {
    at[0] = static_cast<std::byte>(length >> 8);
    at[1] = static_cast<std::byte>(length & 0xff);
}

// Writes one handshake message as a frame.
qv::Result<void> send_frame(int fd, std::span<const std::byte> body) {
    std::vector<std::byte> out(kFrameHeader + body.size());
    put_length(out.data(), body.size());
    std::copy(body.begin(), body.end(), out.begin() + kFrameHeader);
    return qv::net::write_all(fd, out);
}

bool equals(std::span<const std::byte> a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), as_bytes(b).begin());
}

// The handshake proper; the caller closes the stream on failure.
qv::Result<noise::Transport> handshake(int fd, Role role, const Key& key,
                                       std::string_view prologue) {
    auto hs = noise::HandshakeState::create(kProtocolName, role, as_bytes(prologue), key);
    if (!hs) return qv::errc::invalid_data;
    std::byte buf[kHandshakeBuffer];
    std::byte payload[kHandshakeBuffer];

    auto write = [&]() -> qv::Result<void> {
        auto n = hs->write_message(as_bytes(kHandshakePayload), buf);
        if (!n) return qv::errc::invalid_data;
        return send_frame(fd, std::span(buf, *n));
    };
    auto read = [&]() -> qv::Result<void> {
        auto body = frame(fd);
        if (!body) return body.error();
        auto n = hs->read_message(*body, payload);
        if (!n) return qv::errc::invalid_data;
        if (!equals(std::span(payload, *n), kHandshakePayload)) return qv::errc::invalid_data;
        return {};
    };

    if (role == Role::initiator) {
        QV_TRY(write());
        QV_TRY(read());
    } else {
        QV_TRY(read());
        QV_TRY(write());
    }
    auto transport = hs->split();
    if (!transport) return qv::errc::invalid_data;
    return std::move(*transport);
}

}  // namespace

qv::Result<Channel> Channel::start(qv::Fd stream, Role role, const Key& key,
                                   std::string_view prologue) {
    int fd = stream.get();
    QV_TRY(qv::net::set_blocking(fd, qv::net::Blocking::yes));
    QV_TRY(qv::net::set_nodelay(fd));
    QV_TRY(qv::net::set_timeouts(fd, kFrameDeadline, kWriteTimeout));
    auto transport = handshake(fd, role, key, prologue);
    if (!transport) return transport.error();

    Channel channel(std::move(stream), std::move(*transport));
    if (role == Role::initiator) {
        QV_TRY(channel.send(kInitiatorConfirm));
        auto answer = channel.recv();
        if (!answer) return answer.error();
        if (*answer != kResponderConfirm) return qv::errc::invalid_data;
    } else {
        auto hello = channel.recv();
        if (!hello) return hello.error();
        if (*hello != kInitiatorConfirm) return qv::errc::invalid_data;
        QV_TRY(channel.send(kResponderConfirm));
    }
    return channel;
}

qv::Result<void> Channel::send_bytes(std::span<const std::byte> message) {
    if (message.size() > kMaxMessage) return qv::errc::invalid_data;
    size_t body = message.size() + noise::kTagLen;
    out_.resize(kFrameHeader + body);
    put_length(out_.data(), body);
    // The length and the ciphertext leave in one write: the other side reads a byte stream and
    // one write spares a small segment per message on a no-delay socket.
    if (!t_.send.encrypt_with_ad({}, message, std::span(out_).subspan(kFrameHeader)))
        return qv::errc::invalid_data;
    return qv::net::write_all(fd_.get(), out_);
}

qv::Result<void> Channel::send(std::string_view text) {
    if (text.size() > kMaxText || !qv::utf8::valid(text)) return qv::errc::invalid_data;
    return send_bytes(as_bytes(text));
}

qv::Result<std::vector<std::byte>> Channel::recv_bytes() {
    auto body = frame(fd_.get());
    if (!body) return body.error();
    std::vector<std::byte>& b = *body;
    std::span<std::byte> plain = std::span(b).first(b.size() - noise::kTagLen);
    if (!t_.recv.decrypt_with_ad({}, b, plain)) return qv::errc::invalid_data;
    b.resize(plain.size());
    return std::move(b);
}

qv::Result<std::string> Channel::recv() {
    auto bytes = recv_bytes();
    if (!bytes) return bytes.error();
    std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (text.size() > kMaxText || !qv::utf8::valid(text)) return qv::errc::invalid_data;
    return text;
}

qv::Result<bool> Channel::readable(std::chrono::milliseconds wait) const {
    pollfd p{fd_.get(), POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (r >= 0) return r > 0;
        if (errno != EINTR) return qv::last_error();
    }
}

}  // namespace qv::channel
