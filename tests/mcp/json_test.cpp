// The strict JSON reader and the string writer of the MCP server.
#include "core/src/mcp/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace qv::mcp::protocol {
namespace {

// Builds one object whose member "a" holds `inner` inside `arrays` nested arrays. The outer object
// sits at depth 0 and its first array at depth 1, so nested(2, "1") is {"a":[[1]]} with the scalar
// at depth 3. An empty `inner` leaves the innermost array, at depth `arrays`, as the deepest
// value.
std::string nested(int arrays, std::string_view inner) {
    return R"({"a":)" + std::string(arrays, '[') + std::string(inner) + std::string(arrays, ']') +
           "}";
}

// The deepest object, an empty one, sits at depth `depth`.
std::string nested_objects(int depth) {
    // The "a" object is depth 0 and each turn of the loop opens one more level, starting at i = 1
    // because the final {} is itself a level. For depth 2 the text is {"a":{"b":{}}}: one "b"
    // object at depth 1, the empty one at depth 2, then depth - 1 braces for the "b" objects and
    // one for the outer object.
    std::string text = R"({"a":)";
    for (int i = 1; i < depth; ++i) text += R"({"b":)";
    return text + "{}" + std::string(depth - 1, '}') + "}";
}

// One row of the object() table. `members` pairs each key with the raw text of its value, quotes
// and escapes included. A row that expects success but leaves `members` empty checks acceptance
// alone, as the depth 20 row for objects does.
struct ObjectCase {
    std::string name;
    std::string text;
    bool ok;
    std::vector<std::pair<std::string, std::string>> members = {};
};

// Runs object() over whole lines. Blanks may surround the object, but a second value after it is
// refused. Numbers are integers of any length, since values stay text and are not converted here:
// 9223372036854775808 comes back digit for digit.
TEST(McpJson, ObjectAcceptsExactlyTheSubset) {
    // Several rows work in pairs that fix where a rule stops. A repeated key is refused at the top
    // level but accepted one level down, while an escape in a key is refused at both levels. A
    // container may sit at depth 20 and so may a scalar; either one at depth 21 fails the whole
    // text.
    const std::vector<ObjectCase> cases = {
        {"empty object", "{}", true},
        {"blank around", " \t\r\n{ \t\r\n}\r\n", true},
        {"CR LF line end", "{\"a\":1}\r\n", true, {{"a", "1"}}},
        {"empty text", "", false},
        {"blank text", " \t\r\n", false},
        {"array at the top", "[]", false},
        {"string at the top", R"("x")", false},
        {"trailing text", "{} x", false},
        {"two objects", "{}{}", false},
        {"unclosed", R"({"a":1)", false},
        {"raw values kept as written",
         R"({"s" : "x\"y\u00e9" , "n":-12, "b":[1, {"c":null}], "o":{ }, "t":true,"f":false})",
         true,
         {{"s", R"("x\"y\u00e9")"},
          {"n", "-12"},
          {"b", R"([1, {"c":null}])"},
          {"o", "{ }"},
          {"t", "true"},
          {"f", "false"}}},
        {"zero and minus zero", R"({"a":0,"b":-0})", true, {{"a", "0"}, {"b", "-0"}}},
        {"integers of any length",
         R"({"a":9223372036854775808,"b":-9223372036854775808,"c":123456789012345678901234567890})",
         true,
         {{"a", "9223372036854775808"},
          {"b", "-9223372036854775808"},
          {"c", "123456789012345678901234567890"}}},
        {"fraction", R"({"a":1.0})", false},
        {"fraction deep in an array", R"({"a":[[0.5]]})", false},
        {"exponent", R"({"a":1e5})", false},
        {"plus sign", R"({"a":+1})", false},
        {"leading zero", R"({"a":01})", false},
        {"minus alone", R"({"a":-})", false},
        {"minus then letter", R"({"a":-a})", false},
        {"partial literal", R"({"a":tru})", false},
        {"capitalised literal", R"({"a":True})", false},
        {"literal too long", R"({"a":nulll})", false},
        {"literal glued to a quote", R"({"a":1"x"})", false},
        {"missing value", R"({"a":})", false},
        {"missing colon", R"({"a" 1})", false},
        {"key without value", R"({"a"})", false},
        {"missing comma", R"({"a":1 "b":2})", false},
        {"comma before the brace", R"({"a":1,})", false},
        {"lone comma", "{,}", false},
        {"comma before the bracket", R"({"a":[1,]})", false},
        {"comma first in an array", R"({"a":[,1]})", false},
        {"unclosed array", R"({"a":[1})", false},
        {"key not a string", R"({a:1})", false},
        {"single quotes", R"({'a':1})", false},
        {"repeated top-level key", R"({"id":1,"id":2})", false},
        {"repeated key deeper", R"({"a":{"b":1,"b":2}})", true, {{"a", R"({"b":1,"b":2})"}}},
        {"escaped key", R"({"a\u0062":1})", false},
        {"escaped quote in a key", R"({"a\"":1})", false},
        {"escaped key deeper", R"({"a":{"\n":1}})", false},
        {"non-ASCII key and value", "{\"é’\":\"ü…\"}", true, {{"é’", "\"ü…\""}}},
        {"all simple escapes",
         R"({"a":"\"\\\/\b\f\n\r\t"})",
         true,
         {{"a", R"("\"\\\/\b\f\n\r\t")"}}},
        {"unicode escape either case",
         R"({"a":"\uABcd\u00e9"})",
         true,
         {{"a", R"("\uABcd\u00e9")"}}},
        {"unknown escape", R"({"a":"\q"})", false},
        {"short unicode escape", R"({"a":"\u12"})", false},
        {"non-hex unicode escape", R"({"a":"\u12G4"})", false},
        {"control character in a string", "{\"a\":\"x\x01y\"}", false},
        {"raw tab in a string", "{\"a\":\"x\ty\"}", false},
        {"raw line feed in a string", "{\"a\":\"x\ny\"}", false},
        {"DEL in a string", "{\"a\":\"x\x7fy\"}", true, {{"a", "\"x\x7fy\""}}},
        {"unterminated string", R"({"a":"abc})", false},
        {"escaped closing quote", R"({"a":"abc\"})", false},
        {"vertical tab is not blank", "{\"a\":\v1}", false},
        {"form feed is not blank", "{\"a\":\f1}", false},
        {"no-break space is not blank",
         "{\"a\":\xC2\xA0"
         "1}",
         false},
        {"depth 20 empty container",
         nested(20, ""),
         true,
         {{"a", std::string(20, '[') + std::string(20, ']')}}},
        {"depth 21 container", nested(21, ""), false},
        {"scalar at depth 20",
         nested(19, "1"),
         true,
         {{"a", std::string(19, '[') + "1" + std::string(19, ']')}}},
        {"scalar at depth 21", nested(20, "1"), false},
        {"objects to depth 20", nested_objects(20), true},
        {"objects to depth 21", nested_objects(21), false},
    };
    for (const ObjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = object(c.text);
        // A mismatch ends the test here, so the code below reads the members only when object()
        // gave some.
        ASSERT_EQ(read.ok(), c.ok);
        if (!c.ok || c.members.empty()) continue;
        std::vector<std::pair<std::string, std::string>> got;
        // The keys and values are copied into strings so that they compare with the row's pairs by
        // content.
        for (const auto& [key, value] : *read) got.emplace_back(key, value);
        auto want = c.members;
        // The members come out in key order while a row lists them in the order of its text, so
        // the expected list is sorted first. The row with s, n, b, o, t, f is compared as b, f, n,
        // o, s, t.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

// parse() measures the one value at the very start of the text and ignores what follows it, unlike
// object(), which refuses trailing text. The depth argument is the level at which that value
// itself sits.
TEST(McpJson, ParseGivesTheLengthOfOneValue) {
    // `length` counts bytes and is compared only when `ok` is true; the refused rows carry 0 as a
    // filler.
    struct Case {
        std::string text;
        std::uint8_t depth;
        bool ok;
        size_t length;
    };
    // "123," gives 3 because the comma belongs to the caller. " 1" is refused since leading blanks
    // are not skipped. At depth 20 an empty array passes, but [1] does not, because its element
    // would be at depth 21; [[]] at depth 19 just fits.
    const std::vector<Case> cases = {
        {R"("ab" x)", 0, true, 4},    {"123,", 1, true, 3},
        {"-7]", 1, true, 2},          {"[1,2]]", 1, true, 5},
        {R"({"a":[]} )", 0, true, 8}, {"true}", 5, true, 4},
        {"null\t", 5, true, 4},       {"", 0, false, 0},
        {" 1", 0, false, 0},          {"1", 20, true, 1},
        {"1", 21, false, 0},          {"[]", 20, true, 2},
        {"{}", 20, true, 2},          {"[1]", 20, false, 0},
        {"[[]]", 19, true, 4},        {R"({"a":1})", 20, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " at depth " + std::to_string(c.depth));
        auto length = parse(c.text, c.depth);
        ASSERT_EQ(length.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*length, c.length);
        }
    }
    // With a map to fill, the value must be an object.
    Members members;
    // Without the map, "[1]," style input is fine at this depth, so the refusal here comes from
    // asking for members of something that is not an object.
    EXPECT_FALSE(parse("[1]", 0, &members).ok());
    ASSERT_TRUE(parse(R"({"k":"v"}tail)", 0, &members).ok());
    // The recorded value keeps its quotes. It is a view into the parsed text, which is a literal
    // here and so still readable after the call.
    EXPECT_EQ(member(members, "k"), std::optional<std::string_view>(R"("v")"));
}

TEST(McpJson, StringChecksOneToken) {
    struct Case {
        std::string text;
        bool ok;
        size_t length;
    };
    // The refused rows include a text that ends right after the opening quote, one that ends in
    // the middle of an escape, and one with a raw control character, so the reader has to notice
    // the end of the text at each of these points.
    const std::vector<Case> cases = {
        {R"("abc"def)", true, 5}, {R"("a\"b")", true, 6},
        {R"("\u00e9")", true, 8}, {R"("")", true, 2},
        {"abc", false, 0},        {"\"", false, 0},
        {"\"\\", false, 0},       {R"("\u00e)", false, 0},
        {"\"a\x1f\"", false, 0},  {"\"\xE2\x80\x99\"", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto length = string(c.text);
        ASSERT_EQ(length.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*length, c.length);
        }
    }
}

TEST(McpJson, QuoteEscapesWhatJsonNeeds) {
    // The text with a NUL is built with an explicit length, since a plain literal would end at the
    // NUL. For invalid UTF-8 the replacement is counted per byte: the cut-off sequence E2 80
    // yields two U+FFFD, and the encoded surrogate ED A0 80 yields three.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"Apri Quorvane sul computer locale.", R"("Apri Quorvane sul computer locale.")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"line\nreturn\r", R"("line\nreturn\r")"},
        {"tab\there", R"("tab\u0009here")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x01\x08\x0c\x1f", R"("\u0001\u0008\u000c\u001f")"},
        {"DEL\x7f", "\"DEL\x7f\""},
        {"Verifica · l’esito…", "\"Verifica · l’esito…\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 cannot travel in JSON text: each becomes U+FFFD.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        const std::string quoted = quote(text);
        EXPECT_EQ(quoted, want);
        // The writer's output is fed to the reader. A quote left unescaped inside would end the
        // token early, and the length would fall short of quoted.size().
        auto length = string(quoted);
        ASSERT_TRUE(length.ok());
        EXPECT_EQ(*length, quoted.size());
        EXPECT_TRUE(qv::utf8::valid(quoted));
    }
}

// unquote() takes the whole input as one string token and returns its text. It accepts more
// spellings than quote() writes, such as \/ and \b.
TEST(McpJson, UnquoteUndoesTheEscapes) {
    struct Case {
        std::string raw;
        std::optional<std::string> text;  // nothing: a failure
    };
    const std::vector<Case> cases = {
        {R"("")", ""},
        {R"("/home/anna/log.txt")", "/home/anna/log.txt"},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("caf\u00e9 \u20AC")", "caf\xC3\xA9 \xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string("\0", 1)},
        {"\"gi\xC3\xA0\"", "gi\xC3\xA0"},
        // Half a surrogate pair alone is no character.
        {R"("\ud83d")", std::nullopt},
        {R"("\ud83dx")", std::nullopt},
        {R"("\ud83d\u0041")", std::nullopt},
        {R"("\ude00")", std::nullopt},
        // Not one string token.
        {"12", std::nullopt},
        {R"("a" )", std::nullopt},
        {R"("a)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        auto text = unquote(c.raw);
        // The expected value doubles as the expected outcome: no text means unquote() must fail.
        // Stopping on a mismatch keeps the comparison below from reading a missing result.
        ASSERT_EQ(text.ok(), c.text.has_value());
        if (c.text) {
            EXPECT_EQ(*text, *c.text);
        }
    }
}

}  // namespace
}  // namespace qv::mcp::protocol
