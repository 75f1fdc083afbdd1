/*
 * Repairs and takes apart text that arrives as raw bytes: invalid UTF-8 is replaced, and lines,
 * words and numbers are cut out of the result. Decoding walks the input one sequence at a time,
 * with a helper that tells either the length to copy or the length to replace. The splitting and
 * blank-trimming functions copy no text but return views, so the caller's buffer must outlive
 * them. There is no shared state.
 */
#include "support/text.h"

#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace qv::support {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 with `bad` set to the length of
// the maximal invalid subpart to replace.
size_t sequence(std::string_view s, size_t& bad) {
    // char may be signed, so bytes from 0x80 up must be made unsigned before the range
    // comparisons.
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // `s` must not be empty; the loop in decode_utf8_lossy ensures it.
    unsigned char c = b(0);
    bad = 1;
    if (c < 0x80) return 1;
    size_t need;
    // These limits hold for the second byte alone. After E0 and F0 the raised lower limit refuses
    // overlong forms, after ED the lowered upper limit refuses surrogates, and after F4 it refuses
    // code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence; `bad` is still
        // 1, so just this byte is replaced.
        return 0;
    }
    for (size_t i = 1; i <= need; ++i) {
        // The input ends inside a sequence; `bad` covers the bytes accepted so far, which are
        // replaced as one.
        if (i >= s.size()) return 0;
        unsigned char x = b(i);
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        // Grows with each accepted byte. For E2 82 41 it is 2 when 41 fails, so E2 82 becomes one
        // replacement character and 41 is read afresh as "A".
        bad = i + 1;
    }
    return need + 1;
}

// Bytes of multi-byte UTF-8 characters are 0x80 or above and match none of these, so split_words
// cannot cut such a character apart.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad;
        size_t n = sequence(bytes.substr(i), bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            // U+FFFD in UTF-8. It takes three bytes, so the output can grow beyond the reserved
            // size.
            out.append("\xEF\xBF\xBD");
            // `bad` is at least 1, so the loop always moves forward.
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    return utf8::valid(bytes);
}

std::string_view trim(std::string_view text) {
    return utf8::trim(text);
}

std::string_view trim_blanks(std::string_view text) {
    // Line breaks are not blanks here and stay in place.
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

// The text after the last LF is kept even when empty, so "a\n" gives "a" and "". A CR at the very
// end, with no LF after it, is kept.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i])) ++i;
        // Trailing white space leaves an empty stretch, which is not a word; blank text gives no
        // words at all.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::optional<double> parse_f64(std::string_view text) {
    bool negative = false;
    // The sign is handled apart because from_chars refuses a leading "+"; it also applies to
    // "inf".
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    auto lower = [](std::string_view s) {
        std::string l(s);
        for (char& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return l;
    };
    std::string l = lower(text);
    if (l == "inf" || l == "infinity") return negative ? -INFINITY : INFINITY;
    if (l == "nan") return NAN;
    // Only digits, one point, and an exponent: from_chars alone would also take "nan(...)".
    bool digits = false, point = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses text such as "." or "e5", while "5." and ".5" pass.
    if (!digits) return std::nullopt;
    if (i < text.size()) {
        // Anything after the number other than an exponent, such as a unit or a blank, makes the
        // whole text invalid.
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j >= text.size()) return std::nullopt;
        for (; j < text.size(); ++j) {
            if (text[j] < '0' || text[j] > '9') return std::nullopt;
        }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The conversion must use up the whole text; a partly read number is refused.
    if (ptr != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as a decimal reader of doubles does.
        size_t e = text.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0 : INFINITY;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

uint64_t round_half_away(double value) {
    // The caller must ensure the range, since casting a negative, NaN or too large value is
    // undefined.
    return static_cast<uint64_t>(std::round(value));
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr shortens the count to the text's length, so a prefix longer than the text simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test must come first: the subtraction would wrap around for a longer suffix, and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace qv::support
