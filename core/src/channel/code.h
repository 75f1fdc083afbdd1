// channel::Code: the short code a customer reads out over the phone, "1234 567 890 123": four
// digits that name a room on the relay, eight secret digits, and a check digit that catches a
// mistyped digit or two swapped neighbours before anything is sent. Only the room digits are
// seen by the relay (hashed into its room number); the twelve digits are the password of the
// key exchange (cpace.h) that keys the channel, so a watcher of the relay cannot try codes
// offline, and each online try spends the code. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/u128.h"

namespace qv::channel {

struct Code {
    uint16_t room = 0;    // 0..9999
    uint32_t secret = 0;  // 0..99999999
    bool operator==(const Code&) const = default;
};

inline constexpr uint32_t kCodeRooms = 10000;
inline constexpr uint32_t kCodeSecrets = 100000000;
inline constexpr size_t kCodeDigits = 13;
inline constexpr size_t kMaxCodeText = 20;

// A fresh code: room and secret uniform over their ranges.
Code fresh_code();

// The text form: thirteen digits in groups of 4, 3, 3 and 3 separated by blanks.
std::string format_code(const Code& code);

// The code a text gives: at most 20 characters once white space around it is removed, thirteen
// digits with single blanks or hyphens between them, and the check digit right. Nothing for
// anything else.
std::optional<Code> parse_code(std::string_view text);

// The twelve digits before the check digit, as the key exchange's password.
std::string code_password(const Code& code);

// The relay room a code's room digits name.
qv::u128 code_room(const Code& code);

// The Damm check digit of a string of decimal digits.
char damm_digit(std::string_view digits);

}  // namespace qv::channel
