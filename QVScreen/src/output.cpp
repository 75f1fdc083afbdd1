/*
 * Sends records to standard output, one at a time. The emitters build a complete header line
 * first, then hold one process-wide mutex until the last byte is out, because a single record may
 * take several writev calls. An output failure other than an interrupted call goes to stop(), so
 * callers get no error to handle.
 */
#include "QVScreen/src/output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "QVScreen/src/records.h"

namespace qv::screen_helper {
namespace {

std::mutex& out_mutex() {
    static std::mutex m;
    return m;
}

// Writes every byte of the vector; a pipe that QVCore has closed ends the helper (the broken
// pipe signal keeps its default effect), any other failure ends it too.
void write_all(iovec* iov, int count) {
    while (count > 0) {
        ssize_t n = ::writev(STDOUT_FILENO, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            stop();
        }
        auto left = static_cast<size_t>(n);
        // Drops the entries already sent, including empty ones, then trims the one cut short. With
        // "J 1000\n" (7 bytes) and 1000 JPEG bytes, a write of 507 leaves 500 for the second
        // entry, which resumes at byte 500.
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

}  // namespace

void emit(std::string_view text) {
    std::string line(text);
    line += '\n';
    iovec iov{line.data(), line.size()};
    std::lock_guard lock(out_mutex());
    write_all(&iov, 1);
}

namespace {

void emit_record(std::string line, std::span<const unsigned char> bytes) {
    line += '\n';
    iovec iov[2] = {{line.data(), line.size()},
                    {const_cast<unsigned char*>(bytes.data()), bytes.size()}};
    std::lock_guard lock(out_mutex());
    write_all(iov, 2);
}

}  // namespace

void emit_frame(std::span<const unsigned char> jpeg) {
    emit_record(
        screen_records::encode(screen_records::Way::from_host,
                               screen_records::make(screen_records::Kind::jpeg, jpeg.size())),
        jpeg);
}

void emit_video(std::span<const unsigned char> frame, bool key) {
    emit_record(screen_records::encode(
                    screen_records::Way::from_host,
                    screen_records::make(screen_records::Kind::video, frame.size(), key)),
                frame);
}

// _exit runs no exit handlers or static destructors and takes no lock, so write_all can call this
// while holding the output mutex.
void stop() {
    ::_exit(0);
}

}  // namespace qv::screen_helper
