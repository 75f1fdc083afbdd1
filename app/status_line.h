// One status line of the session program's front-end protocol, parsed: the phone bridge's
// "PIN connected surface seen claim", the invite on offer and the peer status text. Pure.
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

struct StatusLine {
    std::string pin;
    bool phone = false;   // a phone is paired
    std::string surface;  // "monitor" or "browser" while a share runs, else empty
    uint64_t seen = 0;    // the last frame the phone confirmed
    std::optional<Claim> claim;
    std::string invite;
    std::string status;
};

// Parses one line (without its newline); nothing when it does not have the protocol's form.
std::optional<StatusLine> parse_status_line(std::string_view line);

// The word of "Controlla invito e sessione · WORD" in a status text, if that is its form.
std::optional<std::string_view> check_word(std::string_view status);

}  // namespace qv::app
