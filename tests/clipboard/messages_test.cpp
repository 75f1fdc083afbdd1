/*
 * Checks the wire form of clipboard messages. Texts are split with text_messages, each part is
 * read back with parse and the parts are joined again, with sizes chosen around the limits. Other
 * tests feed parse the single-word messages and a table of malformed ones, and check that
 * clipboard_message doesn't claim messages of other kinds.
 */
#include "core/src/clipboard/messages.h"

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace qv::clipboard {
namespace {

// Only a view: the characters must outlive the span, so a temporary string may be used within the
// same expression but not after it.
std::span<const std::byte> bytes(std::string_view s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

TEST(ClipboardMessages, TextGoesInPartsThatReadBackWhole) {
    // One byte less than a full part, exactly one and one byte more are where a split goes wrong
    // by one; kMaxText is the largest text allowed.
    for (size_t size : {size_t{1}, kPart - 1, kPart, kPart + 1, kMaxText}) {
        std::string text(size, 'a');
        // Scattered letters that vary with the position (index 97 gets 's', 194 gets 'p') make
        // swapped or repeated parts show up in the final comparison.
        for (size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('b' + i % 20);
        const auto parts = text_messages(text);
        // Division rounded up: kPart bytes need one part, kPart + 1 need two.
        ASSERT_EQ(parts.size(), (size + kPart - 1) / kPart) << size;
        std::string whole;
        for (const auto& p : parts) {
            // Every part fits one channel message.
            EXPECT_LE(p.size(), 32752u);
            ASSERT_TRUE(clipboard_message(bytes(p)));
            auto m = parse(bytes(p));
            ASSERT_TRUE(m) << p.substr(0, 40);
            EXPECT_EQ(m->kind, Message::Kind::text);
            EXPECT_EQ(m->total, size);
            // The offset equals what has been joined so far, so parts come in order, without gaps
            // or overlaps.
            EXPECT_EQ(m->offset, whole.size());
            whole += m->part;
        }
        EXPECT_EQ(whole, text);
    }
    // The first part, field by field.
    EXPECT_EQ(text_messages("ciao")[0], "CLIP TEXT 4 0\nciao");
}

TEST(ClipboardMessages, WordsReadBack) {
    EXPECT_EQ(parse(bytes(on_message()))->kind, Message::Kind::on);
    EXPECT_EQ(parse(bytes(off_message()))->kind, Message::Kind::off);
    EXPECT_EQ(parse(bytes(none_message()))->kind, Message::Kind::none);
}

TEST(ClipboardMessages, MalformedAreRefused) {
    const std::string over_part(kPart + 1, 'x');
    // Most entries break a single rule. In "4 2\nabc" the part would end at 2 + 3 = 5, past the
    // total of 4. 18446744073709551616 is 2 to the 64th, which a parser that wraps would read as
    // 0. The total of 40000 leaves room for the oversized part, so only the limit on a part can
    // refuse it.
    const std::string bad[] = {
        "CLIP",
        "CLIP ",
        "CLIP on",
        "CLIP ON ",
        "CLIP OFF x",
        "CLIP PRIMARY",
        "CLIP TEXT",
        "CLIP TEXT 4 0",                        // no part
        "CLIP TEXT 4 0\n",                      // an empty part
        "CLIP TEXT 4\nciao",                    // no offset
        "CLIP TEXT 4 0 1\nciao",                // an extra field
        "CLIP TEXT +4 0\nciao",                 // a sign
        "CLIP TEXT 4 -0\nciao",                 // a sign
        "CLIP TEXT  4 0\nciao",                 // an empty field
        "CLIP TEXT 0 0\nx",                     // nothing to copy
        "CLIP TEXT 1048577 0\nx",               // over 1 MiB
        "CLIP TEXT 18446744073709551616 0\nx",  // past 64 bits
        "CLIP TEXT 4 4\nx",                     // begins at the end
        "CLIP TEXT 4 2\nabc",                   // ends past the total
        "CLIP TEXT 40000 0\n" + over_part,      // a part over kPart
        "CLIPTEXT 4 0\nciao",
    };
    for (const auto& m : bad) EXPECT_FALSE(parse(bytes(m))) << m;
}

TEST(ClipboardMessages, OnlyClipboardMessagesAreTakenForThem) {
    EXPECT_TRUE(clipboard_message(bytes("CLIP TEXT 1 0\nx")));
    // Shares the first four letters, so matching on "CLIP" alone would wrongly take it.
    EXPECT_FALSE(clipboard_message(bytes("CLIPBOARD")));
    EXPECT_FALSE(clipboard_message(bytes("D 1 OK")));
    EXPECT_FALSE(clipboard_message(bytes("T 7 CANCEL")));
}

}  // namespace
}  // namespace qv::clipboard
