// Frame records as the viewer reads them from standard input: header, body, JPEG checks.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QVScreen/src/jpeg.h"
#include "QVScreen/src/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::screen_helper;
    (void)qv::screen_records::decode(qv::screen_records::Way::to_viewer,
                                     std::string_view(reinterpret_cast<const char*>(data), size));
    int fd = memfd_create("records", 0);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    FrameReader reader(fd);
    Decoder decoder;
    for (int i = 0; i < 16; ++i) {
        auto frame = reader.next();
        if (!frame) break;
        (void)decoder.decode(frame->jpeg);
    }
    ::close(fd);
    return 0;
}
