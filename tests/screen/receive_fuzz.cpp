// Desktop messages as Screen::receive takes them from the other computer, one per line, applied in
// turn to an accepted host and an accepted viewer over a real channel pair; an input starting with
// "v" makes them a video session. For a frame header
// whose bytes would be read, the other end first sends exactly those pieces, so the channel stays
// in step whatever the Screen decides.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/src/screen/screen.h"
#include "tests/screen/fixture.h"

namespace qv {
namespace {

using namespace screen;

// Frames larger than this are left out to keep iterations fast.
constexpr uint64_t kLargestSent = 70000;

struct Link {
    screen::test::ChannelPair pair = screen::test::channel_pair();
};

Link& link() {
    static Link* l = [] {
        ::unsetenv("DISPLAY");  // host input fails at once instead of reaching a desktop
        return new Link;
    }();
    return *l;
}

void drain(channel::Channel& c) {
    while (*c.readable(std::chrono::milliseconds(0))) {
        if (!c.recv_bytes()) std::abort();
    }
}

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    auto& l = link();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool video = !input.empty() && input[0] == 'v';
    const Codec codec = video ? Codec::h264 : Codec::jpeg;
    auto host = Screen::create(1, Side::host, Access::control, qv::now, codec);
    auto viewer = Screen::create(1, Side::viewer, Access::control, qv::now, codec);
    host->select(1);
    host->accept();
    viewer->accept();
    if (video) {
        (void)host->capture_video(screen::test::jpeg(16), true);
    } else {
        (void)host->capture(screen::test::jpeg(16));
    }
    (void)host->flush(l.pair.near);
    drain(l.pair.far);

    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view message = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);

        (void)host->receive(message, l.pair.near);
        const bool jpeg_frame = message.substr(0, 2) == "F ";
        const bool video_frame = message.substr(0, 2) == "V ";
        if ((jpeg_frame && !video) || (video_frame && video)) {
            // The bytes follow only a header the codec takes, of this session's kind.
            auto header = messages::decode(message);
            std::optional<uint64_t> length;
            if (header &&
                header->kind == (video ? messages::Kind::video_frame : messages::Kind::frame)) {
                length = messages::body_length(*header);
            }
            if (length) {
                if (*length > kLargestSent) continue;
                // Video frames are opaque bytes of any length from 1; JPEG ones are at least 4.
                const auto size = static_cast<size_t>(*length);
                auto frame =
                    video ? screen::test::Bytes(size, std::byte{7}) : screen::test::jpeg(size);
                for (size_t at = 0; at < frame.size(); at += kPiece) {
                    size_t n = std::min(kPiece, frame.size() - at);
                    if (!l.pair.far.send_bytes({frame.data() + at, n})) std::abort();
                }
                auto r = viewer->receive(message, l.pair.near);
                // A frame that was read leaves the channel in step: nothing of it is left over.
                if (*l.pair.near.readable(std::chrono::milliseconds(0))) std::abort();
                (void)r;
                (void)viewer->next();
                continue;
            }
        }
        (void)viewer->receive(message, l.pair.near);
        viewer->user(message);
    }
    (void)host->flush(l.pair.near);
    (void)viewer->flush(l.pair.near);
    drain(l.pair.far);
    (void)host->status();
    (void)viewer->status();
    return 0;
}
