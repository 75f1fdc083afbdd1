// Line records: the shape shared by the programs' small text protocols. A record is one line
// (without its "\n"): a word, which may hold blanks ("I M") or be empty, then up to three fields,
// each after one blank. A table of rows, one per kind of record, says what each kind looks like;
// decode and encode read that table only, so a new kind of record is one more row. Decoding is
// strict: one blank between fields, nothing before or after, numbers in their row's range, and
// anything else is refused with the reason. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/number.h"

namespace qv::line_records {

enum class Field : uint8_t {
    none,       // no more fields
    number,     // an unsigned decimal (one leading "+" tolerated) from min to max
    bit,        // "1" or "0"
    key,        // "K" (1, a key frame) or "P" (0)
    steps,      // a signed decimal from -max to max, not 0 (stored two's complement)
    character,  // a Unicode code point from U+0020, no control character and no surrogate
    rest,       // the remainder of the line, possibly empty (last field only)
};

struct Column {
    Field field = Field::none;
    uint64_t min = 0;
    uint64_t max = 0;
};

inline constexpr size_t kMaxFields = 3;

template <class Kind>
struct Row {
    Kind kind;
    std::string_view word;
    std::array<Column, kMaxFields> columns{};
    // The field whose value counts the bytes that follow the line, or -1 when none follow.
    int body = -1;
};

template <class Kind>
struct Record {
    Kind kind{};
    std::array<uint64_t, kMaxFields> values{};
    std::string_view rest;  // the rest field, a view into the decoded line or the caller's text
    bool operator==(const Record&) const = default;
};

// A record, or the reason the line is none.
template <class Kind>
struct Decoded {
    std::optional<Record<Kind>> record;
    std::string_view reason;

    explicit operator bool() const { return record.has_value(); }
    const Record<Kind>& operator*() const { return *record; }
    const Record<Kind>* operator->() const { return &*record; }
};

namespace detail {

inline constexpr std::string_view kUnknown = "unknown record";
inline constexpr std::string_view kFields = "wrong number of fields";
inline constexpr std::string_view kNumber = "not a number";
inline constexpr std::string_view kRange = "number out of range";
inline constexpr std::string_view kBit = "neither 1 nor 0";
inline constexpr std::string_view kKey = "neither K nor P";
inline constexpr std::string_view kCharacter = "not a printable character";

inline size_t count(const std::array<Column, kMaxFields>& columns) {
    size_t n = 0;
    while (n < kMaxFields && columns[n].field != Field::none) ++n;
    return n;
}

// The value of one field, or the reason it is none.
inline std::string_view field_value(const Column& c, std::string_view text, uint64_t& out) {
    switch (c.field) {
        case Field::bit:
            if (text != "1" && text != "0") return kBit;
            out = text == "1";
            return {};
        case Field::key:
            if (text != "K" && text != "P") return kKey;
            out = text == "K";
            return {};
        case Field::steps: {
            const bool negative = text.starts_with('-');
            if (negative) text.remove_prefix(1);
            if (negative && text.starts_with('+')) return kNumber;
            auto n = qv::parse_u64(text);
            if (!n) return kNumber;
            if (*n == 0 || *n > c.max) return kRange;
            out = negative ? uint64_t{0} - *n : *n;
            return {};
        }
        case Field::character: {
            auto n = qv::parse_u64(text);
            if (!n) return kNumber;
            if (*n < 0x20 || (*n >= 0x7f && *n < 0xa0) || (*n >= 0xd800 && *n <= 0xdfff) ||
                *n > 0x10ffff) {
                return kCharacter;
            }
            out = *n;
            return {};
        }
        case Field::number: {
            auto n = qv::parse_u64(text);
            if (!n) return kNumber;
            if (*n < c.min || *n > c.max) return kRange;
            out = *n;
            return {};
        }
        case Field::rest:
        case Field::none:
            break;
    }
    return kFields;
}

inline void append_field(std::string& out, Field field, uint64_t value) {
    switch (field) {
        case Field::key:
            out += value ? 'K' : 'P';
            return;
        case Field::steps:
            if (static_cast<int64_t>(value) < 0) {
                out += '-';
                out += std::to_string(uint64_t{0} - value);
            } else {
                out += std::to_string(value);
            }
            return;
        case Field::bit:
            out += value ? '1' : '0';
            return;
        default:
            out += std::to_string(value);
            return;
    }
}

}  // namespace detail

// The row of `line`: among the rows whose word begins it (the whole line for a row without
// fields, the word and a blank for one with fields, any line for the empty word), the longest.
template <class Kind>
const Row<Kind>* find_row(std::span<const Row<Kind>> table, std::string_view line) {
    const Row<Kind>* best = nullptr;
    for (const auto& row : table) {
        const bool fields = row.columns[0].field != Field::none;
        bool match;
        if (!fields) {
            match = line == row.word;
        } else {
            match =
                row.word.empty() || (line.size() > row.word.size() && line.starts_with(row.word) &&
                                     line[row.word.size()] == ' ');
        }
        if (match && (!best || row.word.size() > best->word.size())) best = &row;
    }
    return best;
}

template <class Kind>
Decoded<Kind> decode(std::span<const Row<Kind>> table, std::string_view line) {
    const Row<Kind>* row = find_row(table, line);
    if (!row) return {std::nullopt, detail::kUnknown};
    Record<Kind> record{row->kind, {}, {}};
    std::string_view rest = line.substr(row->word.size());
    if (!row->word.empty() && !rest.empty()) rest.remove_prefix(1);  // the blank after the word
    const size_t n = detail::count(row->columns);
    for (size_t i = 0; i < n; ++i) {
        const Column& c = row->columns[i];
        if (c.field == Field::rest) {
            record.rest = rest;
            rest = {};
            break;
        }
        const size_t blank = rest.find(' ');
        const bool last = i + 1 == n;
        if (last != (blank == std::string_view::npos)) return {std::nullopt, detail::kFields};
        auto reason = detail::field_value(c, rest.substr(0, blank), record.values[i]);
        if (!reason.empty()) return {std::nullopt, reason};
        rest = last ? std::string_view{} : rest.substr(blank + 1);
    }
    return {record, {}};
}

// The line of `record` (without "\n"); its kind must have a row in `table`.
template <class Kind>
std::string encode(std::span<const Row<Kind>> table, const Record<Kind>& record) {
    std::string out;
    for (const auto& row : table) {
        if (row.kind != record.kind) continue;
        out = row.word;
        const size_t n = detail::count(row.columns);
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 || !row.word.empty()) out += ' ';
            if (row.columns[i].field == Field::rest) {
                out += record.rest;
            } else {
                detail::append_field(out, row.columns[i].field, record.values[i]);
            }
        }
        break;
    }
    return out;
}

// The bytes that follow the line of `record`, when its kind has a body.
template <class Kind>
std::optional<uint64_t> body_length(std::span<const Row<Kind>> table, const Record<Kind>& record) {
    for (const auto& row : table) {
        if (row.kind == record.kind) {
            if (row.body < 0) return std::nullopt;
            return record.values[static_cast<size_t>(row.body)];
        }
    }
    return std::nullopt;
}

}  // namespace qv::line_records
