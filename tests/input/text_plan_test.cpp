// How a text is split into keyboard strokes and batches of borrowed keycodes.
#include "core/src/input/text_plan.h"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

using input::x11::Batch;
using input::x11::plan_text;
using input::x11::Remap;
using input::x11::Stroke;

// A tiny keyboard: a on 38, A on 38 with Shift, space on 65.
std::optional<Stroke> tiny(uint32_t ks) {
    static const std::map<uint32_t, Stroke> map = {
        {'a', {38, false}}, {'A', {38, true}}, {' ', {65, false}}};
    auto it = map.find(ks);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

TEST(TextPlan, KeysymsAndCodePoints) {
    const std::pair<char32_t, uint32_t> keysyms[] = {
        {U'a', 0x61}, {U'~', 0x7e},      {U'\u00a0', 0xa0},          {U'é', 0xe9},
        {U'ÿ', 0xff}, {U'€', 0x10020ac}, {U'\U0001f600', 0x101f600}, {U'Ā', 0x1000100},
    };
    for (auto [cp, ks] : keysyms) EXPECT_EQ(input::x11::keysym_for(cp), ks) << uint32_t(cp);

    EXPECT_EQ(input::x11::code_points("aé😀"), std::u32string(U"aé😀"));
    EXPECT_EQ(input::x11::code_points(""), std::u32string());
    for (std::string bad :
         {"\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xff"}) {
        EXPECT_FALSE(input::x11::code_points(bad).has_value()) << bad;
    }
}

TEST(TextPlan, MappedCharactersUseTheirKeysAndOthersShareOneBatch) {
    // "aé A€é": é and € borrow the two levels of one spare, the second é reuses the first's.
    auto plan = plan_text(U"aé A€é", tiny, {200, 201, 202});
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_EQ((*plan)[0].remaps, (std::vector<Remap>{{200, 0xe9, 0x10020ac}}));
    EXPECT_EQ((*plan)[0].strokes,
              (std::vector<Stroke>{
                  {38, false}, {200, false}, {65, false}, {38, true}, {200, true}, {200, false}}));

    // A keycode lent for one character holds it on both levels.
    auto one = plan_text(U"ßa", tiny, {200, 201});
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].remaps, (std::vector<Remap>{{200, 0xdf, 0xdf}}));
    EXPECT_EQ((*one)[0].strokes, (std::vector<Stroke>{{200, false}, {38, false}}));

    auto plain = plan_text(U"a A", tiny, {});
    ASSERT_TRUE(plain.has_value());
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_TRUE((*plain)[0].remaps.empty());
    EXPECT_EQ((*plain)[0].strokes, (std::vector<Stroke>{{38, false}, {65, false}, {38, true}}));
}

TEST(TextPlan, MoreDistinctCharactersThanSpareLevelsStartNewBatches) {
    // One spare, two levels: é ü fill the first batch; ß starts the second on the same keycode;
    // the é after it is borrowed again there, since the first batch's keycode changed meaning.
    auto plan = plan_text(U"éüaßé", tiny, {200});
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->size(), 2u);
    EXPECT_EQ((*plan)[0].remaps, (std::vector<Remap>{{200, 0xe9, 0xfc}}));
    EXPECT_EQ((*plan)[0].strokes, (std::vector<Stroke>{{200, false}, {200, true}, {38, false}}));
    EXPECT_EQ((*plan)[1].remaps, (std::vector<Remap>{{200, 0xdf, 0xe9}}));
    EXPECT_EQ((*plan)[1].strokes, (std::vector<Stroke>{{200, false}, {200, true}}));
}

TEST(TextPlan, NoSpareKeycodeForAnUnmappedCharacterFailsTheWholeText) {
    EXPECT_FALSE(plan_text(U"aaé", tiny, {}).has_value());
}

}  // namespace
}  // namespace qv
