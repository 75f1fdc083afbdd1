/*
 * Turns one tab-separated status line into a StatusLine, or into nothing when a part breaks the
 * form. parse_status_line splits the line into fields, splits the first, file and session fields
 * again at blanks, and checks their words as it copies them. A malformed optional field refuses
 * the whole line, so a caller gets no half-filled result. The pieces are views into the caller's
 * line, while the result owns its strings; refused_word works separately, on the state word alone.
 */
#include "app/status_line.h"

#include <vector>

#include "common/number.h"
#include "common/status_codes.h"

namespace qv::app {
namespace {

bool digits(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A state word: capitals and underscores, with at most one blank before an answer word.
bool state_word(std::string_view s) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    int blanks = 0;
    for (char c : s) {
        if (c == ' ') {
            ++blanks;
        } else if (!((c >= 'A' && c <= 'Z') || c == '_')) {
            return false;
        }
    }
    return blanks <= 1;
}

// Keeps empty parts, so n separators give n + 1 parts and an empty input gives one empty part.
// Fields are found by position, so an empty optional field must still hold its place.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::optional<StatusLine> parse_status_line(std::string_view line) {
    auto fields = split(line, '\t');
    if (fields.size() < 4 || fields.size() > 7 || !state_word(fields[3])) return std::nullopt;
    if (fields.size() >= 6 && !fields[5].empty() && fields[5] != codes::kPinSpent)
        return std::nullopt;
    // "PIN connected surface seen " then, when a claim waits, "code kind mode".
    auto words = split(fields[0], ' ');
    // Without a claim the first field ends in a blank, which yields an empty fifth word: "12345678
    // true monitor 42 " splits into five words. With a claim its code, kind and mode make seven.
    if (words.size() != 5 && words.size() != 7) return std::nullopt;
    StatusLine s;
    if (!digits(words[0], 8)) return std::nullopt;
    s.pin = std::string(words[0]);
    if (words[1] == "true") {
        s.phone = true;
    } else if (words[1] != "false") {
        return std::nullopt;
    }
    if (words[2] == "monitor" || words[2] == "browser") {
        s.surface = std::string(words[2]);
    } else if (words[2] != "0") {
        return std::nullopt;
    }
    auto seen = qv::parse_u64(words[3]);
    if (!seen) return std::nullopt;
    s.seen = *seen;
    if (words.size() == 5) {
        if (!words[4].empty()) return std::nullopt;
    } else {
        if (!digits(words[4], 8)) return std::nullopt;
        if (words[5] != "monitor" && words[5] != "browser") return std::nullopt;
        if (words[6] != "manual" && words[6] != "view") return std::nullopt;
        s.claim = Claim{std::string(words[4]), std::string(words[5]), words[6] == "manual"};
    }
    s.invite = std::string(fields[1]);
    s.status = std::string(fields[2]);
    s.code = std::string(fields[3]);
    s.pin_spent = fields.size() >= 6 && fields[5] == codes::kPinSpent;
    if (fields.size() == 7 && !fields[6].empty()) {
        // "LEFT USED MOST", then " ASKED" while an ask waits.
        auto t = split(fields[6], ' ');
        if (t.size() != 3 && !(t.size() == 4 && t[3] == "ASKED")) return std::nullopt;
        auto left = qv::parse_u64(t[0]);
        auto used = qv::parse_u64(t[1]);
        auto most = qv::parse_u64(t[2]);
        // With used <= most <= 9 both counts fit an int, so the casts below lose nothing.
        if (!left || !used || !most || *most > 9 || *used > *most) return std::nullopt;
        s.session =
            SessionTime{*left, static_cast<int>(*used), static_cast<int>(*most), t.size() == 4};
    }
    if (fields.size() >= 5 && !fields[4].empty()) {
        // "PHASE OUT|IN DONE SIZE text"
        auto f = split(fields[4], ' ');
        if (f.size() < 5 || !state_word(f[0]) || (f[1] != "OUT" && f[1] != "IN"))
            return std::nullopt;
        auto done = qv::parse_u64(f[2]);
        auto size = qv::parse_u64(f[3]);
        if (!done || !size || *done > *size) return std::nullopt;
        // The text may hold blanks itself, so it is cut from the field and not taken from the
        // split. In "MOVING OUT 5 10 a b.txt" the offset is 6 + 3 + 1 + 2 + 4 = 16, where "a
        // b.txt" starts.
        const size_t text_at = f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4;
        s.file = FileLine{std::string(f[0]), f[1] == "OUT", *done, *size,
                          std::string(fields[4].substr(text_at))};
    }
    return s;
}

std::optional<std::string_view> refused_word(std::string_view code) {
    const std::string_view prefix = codes::kRefused;
    // The length test comes first: it keeps the index in range and demands at least one character
    // after the blank. The word returned is a view into `code` and lives no longer than that text.
    if (code.size() <= prefix.size() + 1 || !code.starts_with(prefix) || code[prefix.size()] != ' ')
        return std::nullopt;
    return code.substr(prefix.size() + 1);
}

}  // namespace qv::app
