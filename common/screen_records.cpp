/*
 * Describes the records of each direction as a constant table and passes the table for the given
 * way to the line_records codec. The way matters for meaning: "KEY" is key_frame towards the host
 * helper but need_key from the viewer.
 */
#include "common/screen_records.h"

#include <array>

namespace qv::screen_records {
namespace {

using line_records::Column;
using line_records::Field;
using Row = line_records::Row<Kind>;

constexpr Column number(uint64_t min, uint64_t max) {
    return {Field::number, min, max};
}
constexpr Column kBit{Field::bit};
constexpr Column kKey{Field::key};
constexpr Column kFrameNumber = number(0, UINT64_MAX);

// The number that ends some rows is the index of the column holding the body length: 0 in "V 5000
// K", where 5000 bytes follow. Rows without it have no body.
constexpr std::array kFromHost = {
    Row{Kind::ready, "READY", {number(1, UINT32_MAX)}},
    Row{Kind::capture_error, "ERROR"},
    Row{Kind::no_accessibility, "NOAX"},
    Row{Kind::refused, "REFUSED"},
    Row{Kind::no_input, "NOINPUT"},
    Row{Kind::portal, "PORTAL"},
    Row{Kind::input_done, "INPUT", {kBit}},
    Row{Kind::jpeg, "J", {number(0, kMaxFrame)}, 0},
    Row{Kind::video, "V", {number(1, kMaxVideoFrame), kKey}, 0},
    Row{Kind::clipboard, "CLIP", {kBit}},
};

// The event words contain a blank themselves: in "I M 5 7" the word is "I M" and the values are 5
// and 7.
constexpr std::array kToHost = {
    Row{Kind::go, "GO"},
    Row{Kind::key_frame, "KEY"},
    Row{Kind::rate, "RATE", {number(1, kMaxRate)}},
    Row{Kind::motion, "I M", {number(0, 65535), number(0, 65535)}},
    Row{Kind::button, "I B", {number(0x110, 0x117), kBit}},
    Row{Kind::wheel, "I W", {Column{Field::steps, 1, 10}}},
    Row{Kind::key, "I K", {number(1, 767), kBit}},
    Row{Kind::text, "I T", {Column{Field::character}}},
    Row{Kind::end_action, "I ."},
};

// The JPEG row has an empty word, so its line starts with the frame number: "12 4096" is frame 12
// with 4096 bytes, and the length is column 1.
constexpr std::array kToViewer = {
    Row{Kind::frame, "", {kFrameNumber, number(1, kMaxFrame)}, 1},
    Row{Kind::video_frame, "V", {kFrameNumber, number(1, kMaxVideoFrame), kKey}, 1},
};

constexpr std::array kFromViewer = {
    Row{Kind::ack, "A", {kFrameNumber}},
    Row{Kind::need_key, "KEY"},
};

}  // namespace

std::span<const line_records::Row<Kind>> table(Way way) {
    switch (way) {
        case Way::from_host:
            return kFromHost;
        case Way::to_host:
            return kToHost;
        case Way::to_viewer:
            return kToViewer;
        // Leaves the switch for the final return, which gives every path a value.
        case Way::from_viewer:
            break;
    }
    return kFromViewer;
}

Decoded decode(Way way, std::string_view line) {
    // The line comes without its "\n": 1022 bytes pass and 1023 are refused, which keeps the full
    // line below 1024.
    if (line.size() >= kMaxLine - 1) return {std::nullopt, "line too long"};
    return line_records::decode(table(way), line);
}

std::string encode(Way way, const Record& record) {
    return line_records::encode(table(way), record);
}

std::optional<uint64_t> body_length(Way way, const Record& record) {
    return line_records::body_length(table(way), record);
}

}  // namespace qv::screen_records
