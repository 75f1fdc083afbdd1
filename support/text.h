// Text helpers of the host agent: UTF-8 decoding with replacement, trimming, strict number
// reading and rounding. Pure functions over string views; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/number.h"

namespace qv::support {

// Decodes bytes as UTF-8, replacing every invalid sequence (each maximal invalid subpart) by
// U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space at both ends (input is valid UTF-8).
std::string_view trim(std::string_view text);
// Removes only blanks and tabs at both ends.
std::string_view trim_blanks(std::string_view text);

// Lines split at LF, a CR just before the LF dropped; the text after the last LF is a line too.
std::vector<std::string_view> split_lines(std::string_view text);
// Words split at ASCII white space, empty words left out.
std::vector<std::string_view> split_words(std::string_view text);

// Unsigned 64-bit decimal: an optional leading "+", then one or more digits, no overflow.
using qv::parse_u64;
// Decimal floating-point number: optional sign, digits with an optional fraction and exponent,
// or "inf"/"infinity"/"nan" in any case. Nothing else, no white space.
std::optional<double> parse_f64(std::string_view text);
// Rounds to the nearest integer, halves away from zero; the value must lie in [0, 2^63).
uint64_t round_half_away(double value);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace qv::support
