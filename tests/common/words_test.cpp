/*
 * Checks splitting on ASCII white space: runs of it, inside or at either end, yield no empty
 * words, while C2 A0 and 1C stay within a word.
 */
#include "common/words.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

TEST(SplitWords, AsciiWhiteSpaceOnly) {
    using W = std::vector<std::string_view>;
    struct Case {
        std::string_view in;
        W out;
    } cases[] = {
        {"", {}},
        {" \t\r\n\v\f", {}},
        {"  a\tbb\v\fc \n", {"a", "bb", "c"}},
        {"x\xC2\xA0y", {"x\xC2\xA0y"}},  // no-break space is no separator here
        {"\x1Cz", {"\x1Cz"}},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::split_words(c.in), c.out) << c.in;
}

}  // namespace
