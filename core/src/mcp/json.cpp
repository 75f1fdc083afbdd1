/*
 * Checks JSON text by walking it once and reporting lengths, and converts strings to and from
 * their quoted form. object() finds the opening brace and starts parse() at depth 0; parse()
 * chooses a reader by the first byte, and parse_object() and parse_array() call it back one level
 * deeper for each value. Each reader gets a view that begins at its value and returns the bytes it
 * took, which the caller adds to its own position. unquote() runs string() over the token first,
 * and its decoding loop relies on that check.
 */
#include "core/src/mcp/json.h"

#include "common/utf8.h"

namespace qv::mcp::protocol {
namespace {

// std::isspace would also take vertical tab and form feed, which JSON does not allow between
// tokens.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Gives text.size() when only whitespace is left, so callers must test the position before they
// index with it.
size_t skip_space(std::string_view text, size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A bare token: true, false, null or an integer.
bool valid_token(std::string_view token) {
    if (token == "true" || token == "false" || token == "null") return true;
    size_t at = 0;
    if (at < token.size() && token[at] == '-') ++at;
    // Catches a lone "-" and also the empty token that parse() passes here when a value is
    // missing, as in "[1,]".
    if (at == token.size()) return false;
    // A leading zero must be the last character: "0" and "-0" pass, "01" and "-01" fail.
    if (token[at] == '0') return at + 1 == token.size();
    for (; at < token.size(); ++at) {
        if (!is_digit(token[at])) return false;
    }
    return true;
}

// A quote or a colon does not end a token, so 1"a" is taken as one token and then refused by
// valid_token().
bool ends_token(char c) {
    return c == ',' || c == ']' || c == '}' || is_space(c);
}

// The caller has already seen the opening brace, so reading starts at 1. For {"a": 12} the key
// takes 3 bytes, the value starts at 6 and takes 2, the closing brace is at 8 and the result is 9.
qv::Result<size_t> parse_object(std::string_view text, std::uint8_t depth, Members* members) {
    size_t at = skip_space(text, 1);
    if (at < text.size() && text[at] == '}') return at + 1;
    while (true) {
        if (at >= text.size() || text[at] != '"') return qv::errc::invalid_data;
        auto key = string(text.substr(at));
        if (!key) return key.error();
        // The key length counts both quotes, so it is at least 2 and the subtraction cannot wrap:
        // "ab" has length 4 and gives a name of 2 bytes.
        const std::string_view name = text.substr(at + 1, *key - 2);
        if (name.find('\\') != std::string_view::npos) return qv::errc::invalid_data;
        at = skip_space(text, at + *key);
        if (at >= text.size() || text[at] != ':') return qv::errc::invalid_data;
        at = skip_space(text, at + 1);
        // parse() lets no depth above max_depth through, so the sum is at most 21 and the cast
        // loses nothing.
        auto value = parse(text.substr(at), static_cast<std::uint8_t>(depth + 1));
        if (!value) return value.error();
        // Nested objects are read without a map, so a key repeated inside one is noticed only when
        // its slice is given to object() in turn, as request() does with "params".
        if (members && !members->emplace(name, text.substr(at, *value)).second) {
            return qv::errc::invalid_data;  // a repeated key
        }
        at = skip_space(text, at + *value);
        if (at >= text.size()) return qv::errc::invalid_data;
        if (text[at] == '}') return at + 1;
        if (text[at] != ',') return qv::errc::invalid_data;
        // The loop now demands another key, so a trailing comma as in {"a":1,} fails.
        at = skip_space(text, at + 1);
    }
}

qv::Result<size_t> parse_array(std::string_view text, std::uint8_t depth) {
    size_t at = skip_space(text, 1);
    if (at < text.size() && text[at] == ']') return at + 1;
    while (true) {
        auto value = parse(text.substr(at), static_cast<std::uint8_t>(depth + 1));
        if (!value) return value.error();
        at = skip_space(text, at + *value);
        if (at >= text.size()) return qv::errc::invalid_data;
        if (text[at] == ']') return at + 1;
        if (text[at] != ',') return qv::errc::invalid_data;
        at = skip_space(text, at + 1);
    }
}

}  // namespace

qv::Result<size_t> string(std::string_view text) {
    if (text.empty() || text[0] != '"') return qv::errc::invalid_data;
    size_t at = 1;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') return at + 1;
        // Refuses raw control bytes, line feed included. The cast matters where char is signed:
        // bytes from 0x80 up would be negative and fail this test. They are accepted without a
        // UTF-8 check.
        if (static_cast<unsigned char>(c) < 0x20) return qv::errc::invalid_data;
        if (c != '\\') {
            ++at;
            continue;
        }
        if (at + 1 >= text.size()) return qv::errc::invalid_data;
        switch (text[at + 1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                // Stepping over both bytes keeps an escaped quote from ending the string.
                at += 2;
                break;
            case 'u':
                if (text.size() - at < 6) return qv::errc::invalid_data;
                for (size_t i = 2; i < 6; ++i) {
                    if (!is_hex(text[at + i])) return qv::errc::invalid_data;
                }
                at += 6;
                break;
            default:
                return qv::errc::invalid_data;
        }
    }
    return qv::errc::invalid_data;  // no closing quote
}

qv::Result<size_t> parse(std::string_view text, std::uint8_t depth, Members* members) {
    // The depth test bounds the recursion, and so the stack that nested input can use. The empty
    // test must come before text[0] is read.
    if (depth > max_depth || text.empty()) return qv::errc::invalid_data;
    if (members && text[0] != '{') return qv::errc::invalid_data;
    switch (text[0]) {
        case '{':
            return parse_object(text, depth, members);
        case '[':
            return parse_array(text, depth);
        case '"':
            return string(text);
        default:
            break;
    }
    // The token may also run to the end of the text; whether something has to follow is for the
    // caller to check.
    size_t end = 0;
    while (end < text.size() && !ends_token(text[end])) ++end;
    if (!valid_token(text.substr(0, end))) return qv::errc::invalid_data;
    return end;
}

qv::Result<Members> object(std::string_view text) {
    const size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') return qv::errc::invalid_data;
    Members members;
    auto length = parse(text.substr(at), 0, &members);
    if (!length) return length.error();
    // Only whitespace may follow the closing brace, so two objects in one text fail.
    if (skip_space(text, at + *length) != text.size()) return qv::errc::invalid_data;
    return members;
}

std::optional<std::string_view> member(const Members& members, std::string_view name) {
    auto it = members.find(name);
    if (it == members.end()) return std::nullopt;
    return it->second;
}

namespace {

// Shifts in four bits per digit, so "00e9" gives 0xE9. Fewer than four characters left, or one
// that is not a hex digit, gives nothing.
std::optional<uint32_t> hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// Puts the high bits in the lead byte and six bits in each byte after it: 0xE9 becomes 0xC3 (0xC0
// | 3) and 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

qv::Result<std::string> unquote(std::string_view raw) {
    auto length = string(raw);
    // The token must fill `raw` completely; this also guarantees the two quotes that the next line
    // cuts off.
    if (!length || *length != raw.size()) return qv::errc::invalid_data;
    const std::string_view body = raw.substr(1, raw.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (size_t at = 0; at < body.size();) {
        if (body[at] != '\\') {
            out.push_back(body[at++]);
            continue;
        }
        const char e = body[at + 1];  // the reader checked that an escape is complete
        at += 2;
        switch (e) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto unit = hex4(body, at);
                if (!unit) return qv::errc::invalid_data;
                at += 4;
                uint32_t cp = *unit;
                // A low surrogate is valid only behind a high one, and that case consumes it
                // below, so one met here stands alone.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return qv::errc::invalid_data;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (body.substr(at, 2) != "\\u") return qv::errc::invalid_data;
                    auto low = hex4(body, at + 2);
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return qv::errc::invalid_data;
                    at += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:  // " \ /
                out.push_back(e);
        }
    }
    return out;
}

std::string quote(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const size_t length = qv::utf8::step(text, at).length;
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for a stray byte
                // Moves on by a single byte, so the bytes after a stray one are examined afresh
                // and each further stray byte gets its own replacement.
                ++at;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        ++at;
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace qv::mcp::protocol
