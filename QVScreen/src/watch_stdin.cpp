#include <unistd.h>

#include <cerrno>
#include <thread>

#include "QVScreen/src/output.h"
#include "QVScreen/src/watch.h"

namespace qv::screen_helper {

void watch_stdin() {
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
