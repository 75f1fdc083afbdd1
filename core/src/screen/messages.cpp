/*
 * Turns desktop messages into text lines and back by giving the line_records codec one table, so
 * both directions follow the same rows.
 */
#include "core/src/screen/messages.h"

#include <array>

#include "core/src/screen/screen.h"

namespace qv::screen::messages {
namespace {

using line_records::Column;
using line_records::Field;
using Row = line_records::Row<Kind>;

constexpr Column kNumber{Field::number, 0, UINT64_MAX};
constexpr Column kRest{Field::rest};

// The trailing 1 on the two frame rows is the index of the length among the values: "F 7 5000" has
// number 7 and body_length 5000.
constexpr std::array kTable = {
    Row{Kind::ask_view, "ASK VIEW"},
    Row{Kind::ask_control, "ASK CONTROL"},
    Row{Kind::ok, "OK"},
    Row{Kind::ok_video, "OK h264"},
    Row{Kind::end, "END"},
    Row{Kind::end_refused, "END REFUSED"},
    Row{Kind::end_no_input, "END NOINPUT"},
    Row{Kind::end_other, "END", {kRest}},
    Row{Kind::frame, "F", {kNumber, Column{Field::number, kMinFrame, kMaxFrame}}, 1},
    Row{Kind::video_frame,
        "V",
        {kNumber, Column{Field::number, 1, kMaxVideoFrame}, {Field::key}},
        1},
    Row{Kind::still, "S"},
    Row{Kind::key_request, "K"},
    Row{Kind::ack, "A", {kNumber}},
    Row{Kind::input, "I", {kNumber, kRest}},
    Row{Kind::executed, "E", {kNumber}},
};

}  // namespace

Decoded decode(std::string_view body) {
    return line_records::decode<Kind>(kTable, body);
}

std::string encode(const Message& message) {
    return line_records::encode<Kind>(kTable, message);
}

// Empty for a kind that no bytes follow, which read_frame refuses as invalid_data.
std::optional<uint64_t> body_length(const Message& message) {
    return line_records::body_length<Kind>(kTable, message);
}

// The last space stays even for an empty body: Screen::flush builds its prefix that way and
// appends each encoded message.
std::string envelope(qv::u128 id, std::string_view body) {
    return std::string("D ").append(qv::to_decimal(id)).append(" ").append(body);
}

}  // namespace qv::screen::messages
