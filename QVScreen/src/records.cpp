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
std::string video_record(size_t len, bool key) {
    return "V " + std::to_string(len) + (key ? " K" : " P");
}

std::optional<Command> parse_command(std::string_view line) {
    if (line == "GO") return Command{Command::Kind::go};
    if (line == "KEY") return Command{Command::Kind::key};
    if (line.substr(0, 5) == "RATE ") {
        auto n = parse_whole(line.substr(5));
        if (n && *n >= 1 && *n <= 1000000)
            return Command{Command::Kind::rate, static_cast<int>(*n)};
    }
    return std::nullopt;
}

std::optional<InputEvent> parse_input_event(std::string_view line) {
    using Kind = InputEvent::Kind;
    if (line == "I .") return InputEvent{Kind::end};
    if (line.size() < 5 || line.substr(0, 2) != "I " || line[3] != ' ') return std::nullopt;
    const char kind = line[2];
    std::string_view rest = line.substr(4);
    const size_t space = rest.find(' ');
    auto first = parse_whole(rest.substr(0, space));
    std::optional<int64_t> second;
    if (space != std::string_view::npos) {
        second = parse_whole(rest.substr(space + 1));
        if (!second) return std::nullopt;
    }
    if (!first) return std::nullopt;
    const int64_t a = *first;
    const bool one = !second;
    const bool state = second && (*second == 0 || *second == 1);
    switch (kind) {
        case 'M':
            if (!second || a < 0 || a > 65535 || *second < 0 || *second > 65535) break;
            return InputEvent{Kind::motion, a, *second};
        case 'B':
            if (!state || a < 0x110 || a > 0x117) break;
            return InputEvent{Kind::button, a, *second};
        case 'W':
            if (!one || a == 0 || a < -10 || a > 10) break;
            return InputEvent{Kind::wheel, a};
        case 'K':
            if (!state || a < 1 || a > 767) break;
            return InputEvent{Kind::key, a, *second};
        case 'T':
            if (!one || a < 0x20 || (a >= 0x7f && a < 0xa0) || (a >= 0xd800 && a <= 0xdfff) ||
                a > 0x10ffff) {
                break;
            }
            return InputEvent{Kind::text, a};
        default:
            break;
    }
    return std::nullopt;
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
    std::string_view pieces[4];
    size_t count = 0;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = line.find(' ', i);
        if (end == std::string_view::npos) end = line.size();
        if (count == 4) return std::nullopt;
        pieces[count++] = line.substr(i, end - i);
        i = end;
    }
    FrameKind kind = FrameKind::jpeg;
    size_t max = kMaxFrameBytes;
    if (count == 4 && pieces[0] == "V" && (pieces[3] == "K" || pieces[3] == "P")) {
        kind = pieces[3] == "K" ? FrameKind::key : FrameKind::delta;
        max = kMaxVideoBytes;
        pieces[0] = pieces[1];
        pieces[1] = pieces[2];
    } else if (count != 2) {
        return std::nullopt;
    }
    auto frame = parse_whole(pieces[0]);
    auto length = parse_whole(pieces[1]);
    if (!frame || !length) return std::nullopt;
    if (*length < 1 || *length > static_cast<int64_t>(max)) return std::nullopt;
    return FrameHeader{*frame, static_cast<size_t>(*length), kind};
}

Result<Frame> FrameReader::next() {
    auto text = in_.read_line(kMaxHeaderLine, kNoDeadline);
    if (!text) return text.error();
    auto header = parse_frame_header(*text);
    if (!header) return errc::invalid_data;
    Frame f;
    f.frame = header->frame;
    f.kind = header->kind;
    f.jpeg.resize(header->length);
    QV_TRY(in_.read_exact(std::as_writable_bytes(std::span(f.jpeg)), kNoDeadline));
    return f;
}

}  // namespace qv::screen_helper
