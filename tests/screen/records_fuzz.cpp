// The helper's output as the bridge's reader takes it: host records (READY, J with its bytes,
// ERROR, NOAX) and viewer lines (acknowledgements and input), from a memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/src/screen/screen.h"
#include "core/src/screen_helper/helper.h"

namespace qv {
namespace {

qv::Fd memory_file(const uint8_t* data, size_t size) {
    qv::Fd fd(memfd_create("records", MFD_CLOEXEC));
    if (!fd.valid()) return fd;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd.get(), data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)screen_records::decode(screen_records::Way::from_host, text.substr(0, text.find('\n')));
    (void)screen_records::decode(screen_records::Way::from_viewer, text.substr(0, text.find('\n')));

    for (auto side : {screen::Side::host, screen::Side::viewer}) {
        auto screen = screen::Screen::create(1, side, screen::Access::control);
        if (side == screen::Side::viewer) screen->accept();
        auto fd = memory_file(data, size);
        if (!fd.valid()) return 0;
        screen::platform::read_output(screen, std::move(fd));
        if (!screen->finished()) std::abort();  // the reader always ends the session
        (void)screen->snapshot();
    }
    return 0;
}
