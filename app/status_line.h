// One status line of the session program's front-end protocol, parsed: the phone bridge's
// "PIN connected surface seen claim", the invite on offer, the peer status text and its state
// word (the fourth field, which the window asks for). Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::app {

struct Claim {
    std::string code;  // the 8-digit comparison code
    std::string kind;  // "monitor" or "browser"
    bool manual = false;
};

// The file transfer the status line tells of (its fifth field).
struct FileLine {
    std::string phase;  // OFFERED ASKING MOVING ENDING SAVED REFUSED CANCELLED FAILED
    bool outgoing = false;
    uint64_t done = 0, size = 0;
    std::string text;
    bool ended() const {
        return phase == "SAVED" || phase == "REFUSED" || phase == "CANCELLED" || phase == "FAILED";
    }
};

// The session's length while one runs (the seventh field): the seconds it has left, the
// extensions given, the most it may have (0: it cannot be extended), and whether the
// technician's ask for one waits for the customer.
struct SessionTime {
    uint64_t left = 0;
    int used = 0, most = 0;
    bool asked = false;
    bool operator==(const SessionTime&) const = default;
};

struct StatusLine {
    std::string pin;
    bool phone = false;   // a phone is paired
    std::string surface;  // "monitor" or "browser" while a share runs, else empty
    uint64_t seen = 0;    // the last frame the phone confirmed
    std::optional<Claim> claim;
    std::string invite;
    std::string status;
    std::string code;  // the state word (common/status_codes.h)
    std::optional<FileLine> file;
    bool pin_spent = false;  // the phone's PIN was used up by wrong tries
    std::optional<SessionTime> session;
};

// Parses one line (without its newline); nothing when it does not have the protocol's form: the
// three fields, the state word, then the file field, the PIN's word and the session's time (each
// may be empty; lines that end before them are taken too).
std::optional<StatusLine> parse_status_line(std::string_view line);

// The answer word of a refused command ("REFUSED WORD"), if that is the state word's form.
std::optional<std::string_view> refused_word(std::string_view code);

}  // namespace qv::app
