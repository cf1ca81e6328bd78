#include <gtest/gtest.h>

#include "imaging/suggestion.h"

namespace gizlova {
namespace {

struct BandCase {
    int width;
    int margin;
    const char* style;
    int strength;
};

// Widths on both sides of every band edge; comparisons are strict, so an edge falls upwards.
const BandCase kBands[] = {
    {30, 15, "pixelate", 30},   // 39.0
    {46, 15, "pixelate", 15},   // 59.8
    {47, 15, "gaussian", 15},   // 61.1
    {200, 15, "gaussian", 5},   // 260
    {230, 15, "gaussian", 5},   // 299.0
    {231, 15, "gaussian", 2},   // 300.3
    {39, 0, "pixelate", 30},
    {40, 0, "pixelate", 15},
    {59, 0, "pixelate", 15},
    {60, 0, "gaussian", 15},
    {99, 0, "gaussian", 15},
    {100, 0, "gaussian", 5},
    {299, 0, "gaussian", 5},
    {300, 0, "gaussian", 2},
    {20, 100, "gaussian", 15},  // 60: a large margin grows the width threefold
};

TEST(SmartSuggestion, BandsFollowTheEffectiveWidth) {
    for (const BandCase& c : kBands) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " margin " << c.margin);
        const auto s = compute_smart_suggestion({{10, 10, 10 + c.width, 30}}, {true}, c.margin / 100.0);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(style_id(s->style), c.style);
        EXPECT_EQ(s->strength, c.strength);
    }
}

TEST(SmartSuggestion, CountsSelectedFacesOrAllWhenNoneIsSelected) {
    const FaceList faces{{0, 0, 40, 10}, {0, 0, 100, 10}, {0, 0, 400, 10}};
    // None selected: avg (40 + 100 + 400) / 3 = 180.
    auto s = compute_smart_suggestion(faces, {false, false, false}, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->style, Style::Gaussian);
    EXPECT_EQ(s->strength, 5);
    // Only the first: avg 40.
    s = compute_smart_suggestion(faces, {true, false, false}, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->style, Style::Pixelate);
    EXPECT_EQ(s->strength, 15);
    // A flag list shorter than the face list: the faces without a flag are not selected.
    s = compute_smart_suggestion(faces, {false, false}, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->strength, 5);
    // Heights play no part.
    s = compute_smart_suggestion({{0, 0, 30, 900}}, {true}, 0);
    EXPECT_EQ(s->strength, 30);
}

TEST(SmartSuggestion, EmptyListHasNoSuggestion) { EXPECT_FALSE(compute_smart_suggestion({}, {}, 0.15)); }

TEST(SmartSuggestion, TextNamesStyleStrengthAndReason) {
    const auto gaussian = compute_smart_suggestion({{100, 100, 300, 200}}, {true}, 0.15);
    EXPECT_EQ(suggestion_text(*gaussian),
              "✨ Öneri: Gaussian Blur (Sertlik: 5)\n💡 Yeterli çözünürlük olduğu için doğal blur önerilir.");
    EXPECT_EQ(suggestion_text(suggestion_for_width(10)),
              "✨ Öneri: Pikselleştirme (Sertlik: 30)\n💡 Küçük yüzlerde pikselleştirme daha güvenlidir.");
}

}  // namespace
}  // namespace gizlova
