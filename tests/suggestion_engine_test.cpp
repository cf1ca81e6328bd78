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
    {30, 15, "pixelate", 30},  // 39.0
    {46, 15, "pixelate", 15},  // 59.8
    {47, 15, "gaussian", 15},  // 61.1
    {200, 15, "gaussian", 5},  // 260
    {230, 15, "gaussian", 5},  // 299.0
    {231, 15, "gaussian", 2},  // 300.3
    {39, 0, "pixelate", 30},   {40, 0, "pixelate", 15}, {59, 0, "pixelate", 15}, {60, 0, "gaussian", 15},
    {99, 0, "gaussian", 15},   {100, 0, "gaussian", 5}, {299, 0, "gaussian", 5}, {300, 0, "gaussian", 2},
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

// The rules stay; the reason line adds the floor only when it is on and outweighs the suggestion.
TEST(SmartSuggestion, ReasonMentionsTheFloorOnlyWhenItRaisesTheSuggestion) {
    const struct {
        int width;
        bool floor;
        bool note;
    } cases[] = {
        {200, true, true},  // 260 wide: sigma 5 below 260 / 7
        {200, false, false},  // floor off
        {30, true, true},  // 39 wide: 4-pixel blocks leave 9 across
        {24, true, false},  // 31 wide: 4-pixel blocks already give at most 8 across
        {60, true, false},  // 78 wide: sigma 15 already above 78 / 7
        {46, true, true},  // 59.8 wide: pixelation at 15 gives 4-pixel blocks, 14 across
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " floor " << c.floor);
        const auto s = compute_smart_suggestion({{0, 0, c.width, 40}}, {true}, 0.15, c.floor);
        ASSERT_TRUE(s.has_value());
        const auto plain = compute_smart_suggestion({{0, 0, c.width, 40}}, {true}, 0.15);
        EXPECT_EQ(s->strength, plain->strength);
        EXPECT_EQ(s->style, plain->style);
        EXPECT_EQ(s->reason.find("Tanınmazlık güvencesi") != std::string::npos, c.note) << s->reason;
        EXPECT_EQ(suggestion_text(*s).find('\n'), suggestion_text(*s).rfind('\n'));  // still one reason line
    }
}

}  // namespace
}  // namespace gizlova
