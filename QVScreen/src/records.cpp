#include "QVScreen/src/records.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace qv::screen_helper {

std::string ready_record(uint32_t display) {
    return "READY " + std::to_string(display);
}
std::string frame_line(size_t len) {
    return "J " + std::to_string(len);
}
std::string ack_record(int64_t frame) {
    return "A " + std::to_string(frame);
}

std::optional<int64_t> parse_whole(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (magnitude > limit) return std::nullopt;
        return static_cast<int64_t>(magnitude);
    }
    if (magnitude > limit + 1) return std::nullopt;
    if (magnitude == limit + 1) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
}

std::optional<FrameHeader> parse_frame_header(std::string_view line) {
    std::string_view pieces[2];
    size_t count = 0;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = line.find(' ', i);
        if (end == std::string_view::npos) end = line.size();
        if (count == 2) return std::nullopt;
        pieces[count++] = line.substr(i, end - i);
        i = end;
    }
    if (count != 2) return std::nullopt;
    auto frame = parse_whole(pieces[0]);
    auto length = parse_whole(pieces[1]);
    if (!frame || !length) return std::nullopt;
    if (*length < 1 || *length > static_cast<int64_t>(kMaxFrameBytes)) return std::nullopt;
    return FrameHeader{*frame, static_cast<size_t>(*length)};
}

Result<void> FrameReader::fill() {
    if (start_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    unsigned char chunk[65536];
    ssize_t n;
    do {
        n = ::read(fd_, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return last_error();
    if (n == 0) return errc::unexpected_eof;
    buf_.insert(buf_.end(), chunk, chunk + n);
    return {};
}

Result<std::string> FrameReader::line() {
    size_t scanned = 0;
    for (;;) {
        const size_t avail = buf_.size() - start_;
        const size_t limit = std::min(avail, kMaxHeaderLine);
        const unsigned char* base = buf_.data() + start_;
        const void* lf =
            limit > scanned ? std::memchr(base + scanned, '\n', limit - scanned) : nullptr;
        if (lf) {
            const size_t len = static_cast<size_t>(static_cast<const unsigned char*>(lf) - base);
            std::string out(reinterpret_cast<const char*>(base), len);
            start_ += len + 1;
            return out;
        }
        if (avail >= kMaxHeaderLine) return errc::invalid_data;
        scanned = limit;
        QV_TRY(fill());
    }
}

Result<Frame> FrameReader::next() {
    auto text = line();
    if (!text) return text.error();
    auto header = parse_frame_header(*text);
    if (!header) return errc::invalid_data;
    Frame f;
    f.frame = header->frame;
    f.jpeg.reserve(header->length);
    while (f.jpeg.size() < header->length) {
        if (start_ == buf_.size()) QV_TRY(fill());
        const size_t take = std::min(buf_.size() - start_, header->length - f.jpeg.size());
        f.jpeg.insert(f.jpeg.end(), buf_.begin() + static_cast<std::ptrdiff_t>(start_),
                      buf_.begin() + static_cast<std::ptrdiff_t>(start_ + take));
        start_ += take;
    }
    return f;
}

}  // namespace qv::screen_helper
