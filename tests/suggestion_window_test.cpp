/*
 * Checks how the window derives a blur suggestion from the photo and its selected faces, shows it
 * and applies it to the settings. Each test places faces through the fixture, calls the window's
 * handlers directly, then compares label text, button state and stored parameters. The stored
 * parameters can outlive the text on the label, so the two are checked separately.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "imaging/suggestion.h"
#include "support/editing_fixture.h"

namespace gizlova::testing {
namespace {

class SuggestionTest : public EditingTest {};

TEST_F(SuggestionTest, ShowsAndStoresTheSuggestion) {
    // Faces alone must not be enough: without a photo the label, button and parameters keep their
    // starting state.
    add_faces({{0, 0, 200, 100}});
    app->_update_smart_suggestions();  // no photo: nothing to suggest
    EXPECT_EQ(app->widgets().suggestion_label->text(), QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
    EXPECT_FALSE(app->widgets().apply_suggestion_btn->isEnabled());
    EXPECT_FALSE(app->controls().smart_params.has_value());

    put_photo(400, 300);  // a photo starts without faces
    add_faces({{0, 0, 200, 100}});
    app->_update_smart_suggestions();
    // The privacy floor is on: the reason line says it will raise the suggested strength.
    EXPECT_EQ(app->widgets().suggestion_label->text(),
              QStringLiteral(
                  "✨ Öneri: Gaussian Blur (Sertlik: 5)\n💡 Yeterli çözünürlük olduğu için doğal blur önerilir.") +
                  QString::fromUtf8(kFloorReasonNote));
    EXPECT_TRUE(app->widgets().apply_suggestion_btn->isEnabled());
    ASSERT_TRUE(app->controls().smart_params.has_value());
    EXPECT_EQ(app->controls().smart_params->blur_strength, 5);
    EXPECT_EQ(app->controls().smart_params->blur_style, "gaussian");

    // An empty list resets the text and the button but keeps the stored suggestion.
    app->session().set_faces({}, {});
    app->_update_smart_suggestions();
    EXPECT_EQ(app->widgets().suggestion_label->text(), QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
    EXPECT_FALSE(app->widgets().apply_suggestion_btn->isEnabled());
    EXPECT_TRUE(app->controls().smart_params.has_value());
}

TEST_F(SuggestionTest, TicksDoNotRecomputeButMarginChangesDo) {
    put_photo(400, 300);
    add_faces({{0, 0, 30, 30}, {100, 0, 400, 100}});
    app->_update_smart_suggestions();  // avg (39 + 390) / 2 = 214.5
    EXPECT_EQ(app->controls().smart_params->blur_strength, 5);
    QTest::mouseClick(app->face_list()->checkboxes()[1], Qt::LeftButton);  // only the small face is selected now
    // The small face alone averages 30 × 1.3 = 39, which would give 30, so the unchanged 5 shows
    // that a tick runs no new computation.
    EXPECT_EQ(app->controls().smart_params->blur_strength, 5);
    // The control is set before the handler runs. The handler gets the raw 16.7, while the
    // expected factor 1.32 is 1 + 2 × 0.16, from the whole number.
    app->controls().face_margin.set(16);
    app->on_margin_change(16.7);
    EXPECT_EQ(app->widgets().margin_value_label->text(), QStringLiteral("16%"));
    EXPECT_EQ(app->controls().smart_params->blur_strength, 30);  // the small face alone: 30 × 1.32 = 39.6
}

TEST_F(SuggestionTest, ApplyingMovesTheSettingsWithoutSnapshot) {
    app->apply_smart_suggestion();  // nothing computed yet
    EXPECT_EQ(app->controls().blur_strength.get(), 3);
    EXPECT_NE(status(), QStringLiteral("🪄 Akıllı öneriler uygulandı!"));

    put_photo(400, 300);
    add_faces({{0, 0, 30, 30}});
    // Starting from a style other than the suggested one makes the change visible.
    app->controls().blur_style.set("emoji");
    app->_update_smart_suggestions();
    app->apply_smart_suggestion();
    EXPECT_EQ(app->controls().blur_style.get(), QStringLiteral("pixelate"));
    EXPECT_EQ(app->controls().blur_strength.get(), 30);
    EXPECT_EQ(app->widgets().blur_value_label->text(), QStringLiteral("30"));
    EXPECT_EQ(status(), QStringLiteral("🪄 Akıllı öneriler uygulandı!"));
    // Applying moves only style and strength here: the margin stays at 15 and no undo step is
    // recorded.
    EXPECT_EQ(app->controls().face_margin.get(), 15);
    EXPECT_TRUE(app->session().undo_stack().empty());
}

TEST_F(SuggestionTest, SliderLabelsDropTheFraction) {
    // 37.8 must show as 37, not 38: the label truncates instead of rounding.
    app->on_blur_change(37.8);
    EXPECT_EQ(app->widgets().blur_value_label->text(), QStringLiteral("37"));
    app->on_margin_change(15.4);  // no photo: only the label changes
    EXPECT_EQ(app->widgets().margin_value_label->text(), QStringLiteral("15%"));
    EXPECT_EQ(app->widgets().suggestion_label->text(), QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
}

}  // namespace
}  // namespace gizlova::testing
