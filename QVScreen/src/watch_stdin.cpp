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
                auto line = in.read_line(screen_records::kMaxLine, kNoDeadline);
                if (!line) stop();
                auto record = screen_records::decode(screen_records::Way::to_host, *line);
                if (!record) stop();
                if (screen_records::input_event(record->kind)) {
                    if (!events) stop();
                    events->handle(*record);
                    continue;
                }
                if (!control) stop();
                control->apply(*record);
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
