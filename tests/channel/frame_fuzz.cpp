// The frame readers and the decryption of what they give, on arbitrary bytes from the other side:
// frames are read off a local stream until it ends or fails; the first is offered to a waiting
// responder's handshake and every one to a transport cipher state. Nothing may crash or accept
// forged data, and the channel's batched reader gives the same frames and the same final error
// as reading one frame at a time.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/fd.h"
#include "common/net.h"
#include "common/utf8.h"
#include "core/src/channel/channel.h"
#include "core/src/channel/frame.h"
#include "core/src/channel/noise.h"

namespace {

// A stream that holds `data` and then ends.
qv::Fd stream_of(const uint8_t* data, size_t size) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    qv::Fd reader(sv[0]), writer(sv[1]);
    int buf = 1 << 20;
    ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    ::setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    if (!qv::net::write_all(writer.get(), {reinterpret_cast<const std::byte*>(data), size}).ok())
        std::abort();
    return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    if (size > 100000) return 0;
    qv::Fd reader = stream_of(data, size);

    channel::Key key{};
    key.fill(std::byte{0x42});
    auto hs =
        channel::noise::HandshakeState::create(channel::kProtocolName, channel::Role::responder,
                                               qv::net::bytes(channel::kPeerPrologue), key);
    if (!hs) std::abort();
    channel::noise::CipherState recv;
    recv.initialize_key(key);

    bool first = true;
    std::vector<std::vector<std::byte>> frames;
    std::error_code end;
    for (;;) {
        auto body = channel::frame(reader.get());
        if (!body) {
            end = body.error();
            break;
        }
        frames.push_back(*body);
        if (!channel::frame_length_ok(body->size())) std::abort();
        if (first) {
            std::byte payload[channel::kHandshakeBuffer];
            (void)hs->read_message(*body, payload);
            first = false;
        }
        std::vector<std::byte> plain(body->size() - channel::noise::kTagLen);
        (void)recv.decrypt_with_ad({}, *body, plain);
        std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
        (void)qv::utf8::valid(text);
    }

    qv::Fd again = stream_of(data, size);
    channel::FrameReader batched;
    for (const auto& expected : frames) {
        auto body = batched.next(again.get(), qv::now() + channel::kFrameDeadline);
        if (!body || !std::equal(body->begin(), body->end(), expected.begin(), expected.end()))
            std::abort();
    }
    auto last = batched.next(again.get(), qv::now() + channel::kFrameDeadline);
    if (last || last.error() != end) std::abort();
    return 0;
}
