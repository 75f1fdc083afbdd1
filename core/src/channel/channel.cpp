/*
 * Turns a connected socket into an encrypted message stream and can carry that stream over to a
 * replacement socket. Channel::start exchanges raw handshake frames, then confirms the derived
 * keys through the new channel's own send and recv. Outgoing messages pass from send_all, which
 * may keep copies, to write_sealed, which seals them into out_ in batches; incoming frames are
 * decrypted in place by read_open and counted by recv_view. Both directions hand stream failures
 * to recover, which takes over the socket, cipher states and reader of a fresh channel. Sealing
 * advances the send state, so frames must be written in the order they were sealed.
 */
#include "core/src/channel/channel.h"

#include <poll.h>

#include <cerrno>

#include "common/net.h"
#include "common/number.h"
#include "common/utf8.h"

namespace qv::channel {
namespace {

std::span<const std::byte> as_bytes(std::string_view s) {
    return qv::net::bytes(s);
}

// Big-endian: a length of 300 is stored as 0x01 0x2c. Higher bits are dropped, so callers must
// stay at or below 65535.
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
    // The sizes are compared first because this form of std::equal takes b's length from a and
    // would read past a shorter b.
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

    // The two sides must go in opposite order: if both read first, each would wait for a frame
    // that the other has not sent.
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
    // `stream` still owns the descriptor here, so each early return below closes it; later
    // `channel` takes over that ownership.
    int fd = stream.get();
    QV_TRY(qv::net::set_blocking(fd, qv::net::Blocking::yes));
    QV_TRY(qv::net::set_nodelay(fd));
    QV_TRY(qv::net::set_timeouts(fd, kFrameDeadline, kWriteTimeout));
    auto transport = handshake(fd, role, key, prologue);
    if (!transport) return transport.error();

    Channel channel(std::move(stream), std::move(*transport));
    // A replayed first handshake message could still look valid to the responder, so it waits for
    // a confirmation that decrypts under the new transport keys before it answers.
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

// The buffer grows but never shrinks: asking for 100 bytes and then 50 gives the same memory.
// Growing frees the old block, so a pointer from an earlier call must not be used after this one.
std::byte* Channel::out(size_t size) {
    if (size > out_size_) {
        out_ = std::make_unique_for_overwrite<std::byte[]>(size);
        out_size_ = size;
    }
    return out_.get();
}

qv::Result<void> Channel::seal(std::span<const std::byte> message, std::byte* at) {
    // The length on the wire covers the tag but not the header: the 5 bytes of "ready" with a
    // 16-byte tag give 21.
    size_t body = message.size() + noise::kTagLen;
    put_length(at, body);
    return t_.send.encrypt_with_ad({}, message, std::span(at + kFrameHeader, body));
}

qv::Result<void> Channel::send_bytes(std::span<const std::byte> message) {
    return send_all(std::span(&message, 1));
}

qv::Result<void> Channel::write_sealed(std::span<const std::span<const std::byte>> messages) {
    auto framed = [](std::span<const std::byte> m) {
        return kFrameHeader + m.size() + noise::kTagLen;
    };
    // The whole list is checked before the first seal, so a refused list leaves the cipher state
    // and the stream as they were.
    for (auto m : messages)
        if (m.size() > kMaxMessage) return qv::errc::invalid_data;
    while (!messages.empty()) {
        // As many whole frames as fit in one batch (always at least one). A frame's length and
        // ciphertext leave in one write: the other side reads a byte stream and one write spares
        // a small segment per message on a no-delay socket.
        size_t count = 0, size = 0;
        // The count == 0 case lets a frame of any size through, so the outer loop always advances.
        // With a two-byte header the largest frame is 32770 bytes: seven make 229390, and an
        // eighth would reach 262160, over the 262144 limit.
        while (count < messages.size() &&
               (count == 0 || size + framed(messages[count]) <= kWriteBatch)) {
            size += framed(messages[count++]);
        }
        std::byte* at = out(size);
        for (size_t i = 0, offset = 0; i < count; offset += framed(messages[i++]))
            if (!seal(messages[i], at + offset)) return qv::errc::invalid_data;
        // The cipher state has already moved past this batch, so after a failed write the old
        // stream cannot simply be continued.
        QV_TRY(qv::net::write_all(fd_.get(), std::span(at, size)));
        messages = messages.subspan(count);
    }
    return {};
}

qv::Result<void> Channel::send_all(std::span<const std::span<const std::byte>> messages) {
    // Checked before keep() as well: an oversized message that was kept would count as sent and
    // make each later resend fail.
    for (auto m : messages)
        if (m.size() > kMaxMessage) return qv::errc::invalid_data;
    if (!resume_ || resume_->resuming) return write_sealed(messages);
    // Kept before they are written: whatever of them the other side misses is sent again.
    for (auto m : messages) keep(m);
    auto written = write_sealed(messages);
    // recover() resends from the kept copies, so when it succeeds these messages are already out
    // and must not be written again here.
    if (!written) return recover(written.error());
    return {};
}

void Channel::keep(std::span<const std::byte> message) {
    Resume& r = *resume_;
    r.kept.emplace_back(message.begin(), message.end());
    r.kept_bytes += message.size();
    ++r.sent;
    // The newest message stays even when it alone exceeds the limit. With a limit of 10, messages
    // of 6 and 6 bytes leave only the second. `sent` is not lowered, so sent - kept.size() remains
    // the number of messages dropped from the front.
    while (r.kept_bytes > r.keep && r.kept.size() > 1) {
        r.kept_bytes -= r.kept.front().size();
        r.kept.pop_front();
    }
}

void Channel::make_resumable(Reconnect reconnect, size_t keep) {
    // Both counts start at zero here, which leaves the confirmations exchanged in start() outside
    // the numbering.
    resume_ = std::make_unique<Resume>();
    resume_->reconnect = std::move(reconnect);
    resume_->keep = keep;
}

qv::Result<void> Channel::resume() {
    if (!resume_) return qv::errc::invalid_data;
    // The time-out reaches the caller only if a resumption is already running; otherwise a failure
    // carries the error that ended it.
    return recover(qv::errc::timed_out);
}

qv::Result<void> Channel::recover(std::error_code failure) {
    if (!resume_ || resume_->resuming) return failure;
    Resume& r = *resume_;
    r.resuming = true;
    const qv::Instant began = qv::now();
    std::error_code last = failure;
    for (;;) {
        auto fresh = r.reconnect();
        if (!fresh) {
            last = fresh.error();
            break;
        }
        // "RESUME n" each way over the fresh channel, then what the other side has not received.
        std::string mine = std::string(kResumeWord) + std::to_string(r.received);
        // Both sides send their count before reading the other's, so the exchange needs no roles.
        // If the fresh channel breaks during it, the loop asks for another, and `reconnect`
        // decides when to give up.
        if (!fresh->send(mine)) continue;
        auto theirs = fresh->recv();
        if (!theirs) continue;
        std::string_view word = *theirs;
        if (!word.starts_with(kResumeWord)) {
            last = qv::errc::invalid_data;
            break;
        }
        auto got = qv::parse_u64(word.substr(kResumeWord.size()));
        // With 10 sent and 4 kept, oldest is 6, so counts from 6 to 10 can be served. A count of 8
        // drops two kept messages and resends the last two.
        const uint64_t oldest = r.sent - r.kept.size();
        if (!got || *got > r.sent || *got < oldest) {
            last = qv::errc::invalid_data;  // the other side missed more than this side kept
            break;
        }
        while (r.sent - r.kept.size() < *got) {
            r.kept_bytes -= r.kept.front().size();
            r.kept.pop_front();
        }
        // These spans point into r.kept. The messages stay there after the resend, since another
        // failure may strike before the other side has them.
        std::vector<std::span<const std::byte>> again(r.kept.begin(), r.kept.end());
        if (!fresh->write_sealed(again)) continue;
        // These three belong together: the keys fit only this stream, and the reader may already
        // hold resent frames that arrived behind the RESUME line.
        fd_ = std::move(fresh->fd_);
        t_ = std::move(fresh->t_);
        in_ = std::move(fresh->in_);
        ++r.resumes;
        r.paused += qv::now() - began;
        r.resuming = false;
        return {};
    }
    r.paused += qv::now() - began;
    // `r` dangles after this, and later failures go straight to the caller.
    resume_.reset();  // what was kept is of no use any more
    return last;
}

qv::Result<void> Channel::send(std::string_view text) {
    if (text.size() > kMaxText || !qv::utf8::valid(text)) return qv::errc::invalid_data;
    return send_bytes(as_bytes(text));
}

qv::Result<std::span<const std::byte>> Channel::read_open() {
    auto sealed = in_.next(fd_.get(), qv::now() + kFrameDeadline);
    if (!sealed) return sealed.error();
    // The plaintext overwrites the front of the ciphertext in the reader's buffer, shorter by the
    // tag: 21 bytes become 5.
    std::span<std::byte> plain = sealed->first(sealed->size() - noise::kTagLen);
    if (!t_.recv.decrypt_with_ad({}, *sealed, plain)) return qv::errc::invalid_data;
    return std::span<const std::byte>(plain);
}

qv::Result<std::span<const std::byte>> Channel::recv_view() {
    for (;;) {
        auto plain = read_open();
        if (plain) {
            // Only a message that decrypted is counted, since this number tells the other side
            // where to start again.
            if (resume_ && !resume_->resuming) ++resume_->received;
            return plain;
        }
        // A stream that failed is of no use any more, whatever the failure: with resumption the
        // message comes on the fresh one.
        if (!resume_ || resume_->resuming) return plain.error();
        // After a successful resumption the loop reads again, now from the fresh stream, where the
        // missed message is sent anew.
        QV_TRY(recover(plain.error()));
    }
}

qv::Result<std::vector<std::byte>> Channel::recv_bytes() {
    auto plain = recv_view();
    if (!plain) return plain.error();
    return std::vector<std::byte>(plain->begin(), plain->end());
}

qv::Result<std::string> Channel::recv() {
    auto plain = recv_view();
    if (!plain) return plain.error();
    // recv_view has already counted a text refused here, so a later resumption does not bring it
    // back.
    if (plain->size() > kMaxText) return qv::errc::invalid_data;
    std::string text(reinterpret_cast<const char*>(plain->data()), plain->size());
    if (!qv::utf8::valid(text)) return qv::errc::invalid_data;
    return text;
}

qv::Result<bool> Channel::readable(std::chrono::milliseconds wait) const {
    if (has_message()) return true;
    pollfd p{fd_.get(), POLLIN, 0};
    for (;;) {
        // A wait of zero only looks, and a negative one blocks without limit, as poll defines it.
        int r = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (r >= 0) return r > 0;
        if (errno != EINTR) return qv::last_error();
    }
}

}  // namespace qv::channel
