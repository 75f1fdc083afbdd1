// The strict JSON reader and string writer of the MCP server. The reader checks one JSON text
// without building a tree: it records the members of the one object it is asked for as slices
// of the input (the input must outlive the map). Pure functions, any thread.
//
// Accepted language: whitespace is space, tab, LF and CR only; values nest at most 20 deep below
// the outermost object; integers only (no fraction or exponent, no "+", no leading zeros, any
// length); keys are strings without any backslash; a key repeated at the top of the recorded
// object is a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qv::mcp::protocol {

// Member name (the key between its quotes) to raw value text (exactly as written).
using Members = std::map<std::string_view, std::string_view>;

// The deepest a value may sit below the outermost object (which is at depth 0).
inline constexpr std::uint8_t max_depth = 20;

// Reads the whole `text` as one object (surrounding whitespace allowed) and gives its members.
qv::Result<Members> object(std::string_view text);

// Reads one value at the very start of `text` at the given depth and gives the bytes it covers.
// With `members` set the value must be an object whose members are recorded there.
qv::Result<size_t> parse(std::string_view text, std::uint8_t depth, Members* members = nullptr);

// Checks one string token at the very start of `text` and gives its length, quotes included.
qv::Result<size_t> string(std::string_view text);

// `text` as a JSON string literal. Valid UTF-8 is copied unchanged; a byte that is not part of a
// valid UTF-8 sequence becomes U+FFFD, so the result is always valid JSON text.
std::string quote(std::string_view text);

// The text of a raw string value (quotes included, as the reader accepted it) with its escapes
// undone, as UTF-8. Not a string, or a \u escape that is half of a surrogate pair alone: failure.
qv::Result<std::string> unquote(std::string_view raw);

// The raw value of member `name`, if present.
std::optional<std::string_view> member(const Members& members, std::string_view name);

}  // namespace qv::mcp::protocol
