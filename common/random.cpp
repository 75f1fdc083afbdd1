/*
 * Draws random numbers from the kernel's device, opening and closing it on each call, and builds a
 * 32-byte key from two independent draws.
 */
#include "common/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv {

u128 random() {
    unsigned char bytes[16];
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    if (fd >= 0) {
        // A read may return fewer bytes than asked for, so the loop collects them until all 16 are
        // there.
        while (got < sizeof bytes) {
            ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(fd);
    }
    // A failed open arrives here too, with got still 0.
    if (got != sizeof bytes) {
        std::fputs("fatal: /dev/urandom cannot be read\n", stderr);
        std::abort();
    }
    u128 value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::array<std::byte, 32> random_key() {
    std::array<std::byte, 32> key;
    u128 a = random(), b = random();
    std::memcpy(key.data(), &a, 16);
    std::memcpy(key.data() + 16, &b, 16);
    return key;
}

}  // namespace qv
