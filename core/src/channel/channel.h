// channel::Channel: a TCP stream on which both ends ran the Noise_NNpsk0 handshake keyed by an
// invite's key, after which each message travels as one encrypted frame (frame.h). Used by the
// session loop, the local control socket and its client.
//
// A Channel owns its stream (dropping it closes the stream) and its two transport cipher states,
// whose keys are wiped when it is dropped. It is used by one thread at a time and is not locked;
// it may be moved to another thread between uses. Nothing is shared between channels. A channel
// has no recovery: after any failed send or receive its owner drops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/result.h"
#include "core/src/channel/frame.h"
#include "core/src/channel/invite.h"
#include "core/src/channel/noise.h"

namespace qv::channel {

inline constexpr std::string_view kProtocolName = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s";
// The prologues tell the three uses of a channel apart; a handshake across two of them fails.
inline constexpr std::string_view kPeerPrologue = "Quorvane/1/peer";      // direct session
inline constexpr std::string_view kRelayPrologue = "Quorvane/1.1/relay";  // session via the relay
inline constexpr std::string_view kLocalPrologue = "Quorvane/1/local";    // local control
// Protocol 2: a direct session, a session via the relay, one keyed by a short code's exchange.
inline constexpr std::string_view kPeerPrologue2 = "Quorvane/2/peer";
inline constexpr std::string_view kRelayPrologue2 = "Quorvane/2/relay";
inline constexpr std::string_view kCodePrologue = "Quorvane/2/code";

inline constexpr std::string_view kHandshakePayload = "QV1";
inline constexpr std::string_view kInitiatorConfirm = "ready";
inline constexpr std::string_view kResponderConfirm = "ok";

inline constexpr size_t kMaxMessage = kMaxFrame - noise::kTagLen;  // 32752
inline constexpr size_t kMaxText = 2000;
inline constexpr size_t kHandshakeBuffer = 2048;
inline constexpr std::chrono::seconds kWriteTimeout{4};
inline constexpr size_t kWriteBatch = 256 * 1024;  // bytes of frames written at once by send_all
// What a resumable channel keeps of the messages it sent, for the other side to be sent again.
inline constexpr size_t kResumeKeep = 16 * 1024 * 1024;
inline constexpr std::string_view kResumeWord = "RESUME ";

class Channel;
// Gives a fresh channel to the same other side (a new stream and handshake), blocking until one
// stands or it gives up (its error then ends the resumption).
using Reconnect = std::function<qv::Result<Channel>()>;

class Channel {
  public:
    // Runs the handshake on a connected TCP stream: blocking mode, TCP no-delay and a 4-second
    // write time-out first (their failures pass unchanged), then the two handshake frames with
    // the payload "QV1" each, then "ready" from the initiator and "ok" from the responder.
    // A failed Noise operation, a wrong payload or confirmation is invalid-data; frame errors
    // pass unchanged. On failure the stream is closed and nothing more is sent on it.
    // Blocks for at most about three frame deadlines plus the write time-outs.
    static qv::Result<Channel> start(qv::Fd stream, Role role, const Key& key,
                                     std::string_view prologue);

    Channel(Channel&&) = default;
    Channel& operator=(Channel&&) = default;

    // Encrypts `message` (at most 32752 bytes) as one transport message and writes it as one
    // frame. Longer: invalid-data before anything is written. Write errors pass unchanged.
    qv::Result<void> send_bytes(std::span<const std::byte> message);
    // A text: at most 2000 bytes of valid UTF-8 (else invalid-data, nothing written).
    qv::Result<void> send(std::string_view text);
    // Encrypts each message in turn as with send_bytes and writes the frames back to back, up to
    // kWriteBatch bytes in one write: the same stream as one send_bytes each, in a tenth of the
    // system calls for a desktop frame's pieces. A message longer than 32752 bytes is
    // invalid-data before anything is written; write errors pass unchanged.
    qv::Result<void> send_all(std::span<const std::span<const std::byte>> messages);

    // Reads one frame (channel::frame, 4-second deadline) and decrypts it. A frame that does not
    // authenticate, is replayed or comes out of order is invalid-data.
    qv::Result<std::vector<std::byte>> recv_bytes();
    // The same, the plaintext left in the channel's own buffer: valid until the next receive on
    // this channel (moving the channel keeps it). Spares an allocation per message.
    qv::Result<std::span<const std::byte>> recv_view();
    // recv_bytes, then the plaintext must be at most 2000 bytes of valid UTF-8 (else invalid-data).
    qv::Result<std::string> recv();

    // Waits up to `wait` for a message: true at once when one waits in the channel, or when the
    // stream becomes readable (bytes, or the end of the stream, or an error, which the next
    // receive then reports), false when nothing arrived in time. A poll failure passes unchanged.
    // Reads nothing.
    qv::Result<bool> readable(std::chrono::milliseconds wait) const;

    // Resumption. A resumable channel counts the messages it receives and keeps the ones it sent
    // (the last kResumeKeep bytes of them). When a read or a write on its stream fails, or when
    // its owner calls resume(), it takes a fresh channel from `reconnect`; each side then sends
    // "RESUME n", n the messages it has received, and sends again what the other has not: the
    // stream of messages goes on with nothing lost or repeated, under new keys, and the failed
    // send or receive completes. A side that asks for more than it kept, or a reconnect that
    // gives up, ends it: the error passes to the caller as it would without resumption. Both
    // sides must make their channels resumable before either sends a message.
    void make_resumable(Reconnect reconnect, size_t keep = kResumeKeep);
    bool resumable() const { return resume_ != nullptr; }
    // Drops what resumption kept; the channel then fails as a plain one does.
    void stop_resuming() { resume_.reset(); }
    // Resumes now (the owner found the link silent): a fresh channel, then what the other missed.
    qv::Result<void> resume();
    // How often the channel resumed, and the time spent reconnecting in all.
    uint64_t resumes() const { return resume_ ? resume_->resumes : 0; }
    qv::Duration paused() const { return resume_ ? resume_->paused : qv::Duration{}; }

    // Whether a whole message has already been read from the stream and waits in the channel:
    // the next receive then takes it without waiting. Polling the stream does not show it.
    bool has_message() const { return in_.has_frame(); }

    // The stream, for the owner's own polling or peeking (MSG_PEEK with a short read time-out:
    // EAGAIN then means that nothing has arrived yet), after has_message(). The owner must not
    // read or write frame bytes itself and must not close it; receiving sets the read time-out
    // again.
    int fd() const { return fd_.get(); }

  private:
    Channel(qv::Fd fd, noise::Transport transport) : fd_(std::move(fd)), t_(std::move(transport)) {}

    struct Resume {
        Reconnect reconnect;
        size_t keep = 0;
        std::deque<std::vector<std::byte>> kept;  // the last messages sent, oldest first
        size_t kept_bytes = 0;
        uint64_t sent = 0;      // messages sent in all; kept holds the last kept.size() of them
        uint64_t received = 0;  // messages received in all
        uint64_t resumes = 0;
        qv::Duration paused{};
        bool resuming = false;  // a resumption runs (its own sends are not kept again)
    };

    // Encrypts and writes without keeping or counting (the plain path of every send).
    qv::Result<void> write_sealed(std::span<const std::span<const std::byte>> messages);
    qv::Result<std::span<const std::byte>> read_open();
    void keep(std::span<const std::byte> message);
    // After a failure of the stream: resumes, or gives `failure` back when it cannot.
    qv::Result<void> recover(std::error_code failure);

    // Seals `message` as one frame at `at` (kFrameHeader + size + kTagLen bytes).
    qv::Result<void> seal(std::span<const std::byte> message, std::byte* at);
    // Room for `size` bytes of frames to write (contents not kept when it grows).
    std::byte* out(size_t size);

    qv::Fd fd_;
    noise::Transport t_;
    // Frames being written, kept to spare an allocation (and the zeroing of a fresh buffer) per
    // message.
    std::unique_ptr<std::byte[]> out_;
    size_t out_size_ = 0;
    FrameReader in_;
    std::unique_ptr<Resume> resume_;
};

}  // namespace qv::channel
