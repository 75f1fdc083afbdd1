#include <unistd.h>

#include <cerrno>
#include <thread>

#include "QVScreen/src/host_wayland.h"
#include "QVScreen/src/output.h"
#include "QVScreen/src/records.h"
#include "QVScreen/src/stream.h"
#include "QVScreen/src/watch.h"
#include "common/lines.h"

namespace qv::screen_helper {

void watch_stdin(VideoControl* control, PortalEvents* events) {
    if (control || events) {
        std::thread([control, events] {
            LineReader in(STDIN_FILENO);
            for (;;) {
                auto line = in.read_line(kMaxHeaderLine, kNoDeadline);
                if (!line) stop();
                if (events && line->starts_with("I ")) {
                    auto event = parse_input_event(*line);
                    if (!event) stop();
                    events->handle(*event);
                    continue;
                }
                auto command = control ? parse_command(*line) : std::nullopt;
                if (!command) stop();
                control->apply(*command);
            }
        }).detach();
        return;
    }
    std::thread([] {
        char byte;
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, &byte, 1);
        } while (n < 0 && errno == EINTR);
        stop();
    }).detach();
}

}  // namespace qv::screen_helper
