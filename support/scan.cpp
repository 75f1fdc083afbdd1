/*
 * Cuts tool output into lines and reads decimal numbers from it strictly. The line and trim
 * functions return views into the caller's text, which must outlive them. Number reading checks
 * the form by hand first and leaves only the conversion to from_chars.
 */
#include "support/scan.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qv::support {

std::string_view trim_blanks(std::string_view text) {
    // The kept part is the half-open range from `a` to `b`; text of blanks alone ends with both
    // equal and gives an empty view.
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

// The result is never empty: "" gives one empty line, and "a\r\nb\n" gives "a", "b" and "".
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
        // The bound keeps the look back inside the current line when that line is empty.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
}

std::optional<double> parse_f64(std::string_view text) {
    bool negative = false;
    // from_chars takes no leading "+", so the sign is removed here and put back at the end. A
    // second sign, as in "+-1", fails the digit check.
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
    // At least one digit is needed before the exponent: "5." and ".5" pass, "." and "e5" do not.
    if (!digits) return std::nullopt;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // An exponent mark without digits, as in "1e" or "1e+", is refused.
        if (j >= text.size()) return std::nullopt;
        for (; j < text.size(); ++j) {
            if (text[j] < '0' || text[j] > '9') return std::nullopt;
        }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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
    // 2.5 becomes 3. Casting a negative, NaN or too large value is undefined, so load_from_idle
    // and watts check the range first.
    return static_cast<uint64_t>(std::round(value));
}

}  // namespace qv::support
