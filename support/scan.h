// Scanning the texts the host agent reads from system commands: lines, blank trimming, strict
// floating-point reading and rounding. UTF-8, words and unsigned numbers come from common/
// (utf8.h, words.h, number.h). Pure functions over string views; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::support {

// Removes only blanks and tabs at both ends.
std::string_view trim_blanks(std::string_view text);

// Lines split at LF, a CR just before the LF dropped; the text after the last LF is a line too.
std::vector<std::string_view> split_lines(std::string_view text);

// Decimal floating-point number: optional sign, digits with an optional fraction and exponent,
// or "inf"/"infinity"/"nan" in any case. Nothing else, no white space.
std::optional<double> parse_f64(std::string_view text);
// Rounds to the nearest integer, halves away from zero; the value must lie in [0, 2^63).
uint64_t round_half_away(double value);

}  // namespace qv::support
