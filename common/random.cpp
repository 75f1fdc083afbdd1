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
    if (got != sizeof bytes) {
        std::fputs("fatal: /dev/urandom cannot be read\n", stderr);
        std::abort();
    }
    u128 value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::string decimal_digits(u128 value, int digits) {
    std::string out(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return out;
}

std::string hex32(u128 value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 31; i >= 0; --i) {
        out[static_cast<size_t>(i)] = digits[static_cast<int>(value & 0xf)];
        value >>= 4;
    }
    return out;
}

std::string to_decimal(u128 value) {
    if (value == 0) return "0";
    std::string out;
    while (value != 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return out;
}

std::array<std::byte, 32> random_key() {
    std::array<std::byte, 32> key;
    u128 a = random(), b = random();
    std::memcpy(key.data(), &a, 16);
    std::memcpy(key.data() + 16, &b, 16);
    return key;
}

}  // namespace qv
