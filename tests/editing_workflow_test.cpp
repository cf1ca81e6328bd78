#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "imaging/image_io.h"
#include "support/editing_fixture.h"

namespace gizlova::testing {
namespace {

// A user's whole editing session, by keyboard and mouse only.
class EditingWorkflowTest : public EditingTest {
protected:
    QPoint on_canvas(double x, double y) const {
        return QPoint(int(std::lround(app->view().display_offset_x + x * app->view().display_scale)),
                      int(std::lround(app->view().display_offset_y + y * app->view().display_scale)));
    }
    void draw_face(const FaceBox& b) { drag(on_canvas(b.x1, b.y1), on_canvas(b.x2, b.y2)); }
};

TEST_F(EditingWorkflowTest, DrawTickDeleteMarginSuggestApplyUndoRedo) {
    // Smooth blobs with some texture: JPEG keeps such a picture close, a blur visibly changes it.
    cv::Mat rgb(600, 800, CV_8UC3);
    cv::RNG(5).fill(rgb, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(rgb, rgb, cv::Size(), 3);
    cv::normalize(rgb, rgb, 0, 255, cv::NORM_MINMAX);
    write_photo_rgb(rgb, path("photo.png").toStdString());
    ASSERT_TRUE(load_photo(path("photo.png")));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("ℹ️ Geri alınacak işlem yok"));

    // Three faces drawn by hand (boxes come back within a pixel of the drag at this scale).
    const FaceBox a{100, 100, 250, 260}, b{400, 150, 560, 330}, c{600, 300, 760, 500};
    key(Qt::Key_D);  // drawing mode stays on for all three, until Esc
    for (const FaceBox& f : {a, b, c}) draw_face(f);
    EXPECT_TRUE(app->drawing().drawing_mode);
    key(Qt::Key_Escape);
    EXPECT_FALSE(app->drawing().drawing_mode);
    ASSERT_EQ(app->session().face_locations().size(), 3u);
    const FaceList drawn = app->session().face_locations();
    for (std::size_t i = 0; i < 3; ++i) {
        const FaceBox& want = i == 0 ? a : i == 1 ? b : c;
        EXPECT_NEAR(drawn[i].x1, want.x1, 3);
        EXPECT_NEAR(drawn[i].y2, want.y2, 3);
    }
    EXPECT_EQ(face_count(), QStringLiteral("🎭 3 yüz"));
    EXPECT_EQ(row_checkbox_count(), 3);

    // Untick the first face on the photo, then Delete with the pointer on the second removes that one.
    QTest::mouseClick(canvas_surface(), Qt::LeftButton, {}, on_canvas(175, 180));
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, true, true}));
    QTest::mouseMove(canvas_surface(), on_canvas(480, 240));
    key(Qt::Key_Delete);
    EXPECT_EQ(app->session().face_locations(), (FaceList{drawn[0], drawn[2]}));
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, true}));
    EXPECT_EQ(face_count(), QStringLiteral("🎭 2 yüz"));

    // The margin slider moved by keyboard: label, rings and suggestion follow.
    const QImage before = app->widgets().canvas_image.copy();
    app->widgets().margin_slider->setFocus();
    QTest::keyClick(app->widgets().margin_slider, Qt::Key_PageUp);
    EXPECT_EQ(app->controls().face_margin.get(), 15 + app->widgets().margin_slider->pageStep());
    EXPECT_EQ(app->widgets().margin_value_label->text(), QStringLiteral("%1%").arg(app->controls().face_margin.get()));
    EXPECT_NE(app->widgets().canvas_image, before);
    ASSERT_TRUE(app->widgets().apply_suggestion_btn->isEnabled());

    QTest::mouseClick(app->widgets().apply_suggestion_btn, Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("🪄 Akıllı öneriler uygulandı!"));
    EXPECT_EQ(app->controls().blur_style.get(), QString::fromStdString(app->controls().smart_params->blur_style));
    EXPECT_EQ(app->controls().blur_strength.get(), app->controls().smart_params->blur_strength);
    EXPECT_TRUE(app->widgets().style_gaussian->isChecked());  // 160 px wide at 25%: Gaussian blur at 5
    EXPECT_EQ(app->session().undo_stack().size(), 4u);  // three drawings and one deletion

    // Apply with B: only the selected face changes.
    key(Qt::Key_B);
    finish_jobs();
    ASSERT_EQ(app->session().undo_stack().size(), 5u);
    const cv::Rect face_c(drawn[2].x1, drawn[2].y1, drawn[2].width(), drawn[2].height());
    const cv::Rect face_a(drawn[0].x1, drawn[0].y1, drawn[0].width(), drawn[0].height());
    EXPECT_GT(cv::norm(app->session().processed_image()(face_c), app->session().original_image()(face_c), cv::NORM_L1),
              0);
    EXPECT_EQ(cv::norm(app->session().processed_image()(face_a), app->session().original_image()(face_a), cv::NORM_INF),
              0);
    const cv::Mat applied = app->session().processed_image().clone();
    const auto distance = [&](const cv::Mat& x, const cv::Mat& y) {
        return cv::norm(x(face_c), y(face_c), cv::NORM_L1);
    };
    const double blur_change = distance(applied, app->session().original_image());

    // Three steps back, three forward.
    key(Qt::Key_Z, Qt::ControlModifier);  // before applying
    EXPECT_EQ(app->session().face_locations().size(), 2u);
    EXPECT_LT(distance(app->session().processed_image(), app->session().original_image()), blur_change / 2);
    key(Qt::Key_Z, Qt::ControlModifier);  // before the deletion, with the tick that preceded it
    EXPECT_EQ(app->session().face_locations(), drawn);
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, true, true}));
    key(Qt::Key_Z, Qt::ControlModifier);  // before the third drawing
    EXPECT_EQ(app->session().face_locations(), (FaceList{drawn[0], drawn[1]}));
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, true}));
    EXPECT_EQ(status(), QStringLiteral("↩️ İşlem geri alındı"));
    key(Qt::Key_Y, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("↪️ İşlem yinelendi"));
    EXPECT_EQ(app->session().face_locations(), (FaceList{drawn[0], drawn[2]}));
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, true}));
    EXPECT_EQ(cv::norm(app->session().processed_image(), applied, cv::NORM_INF), 0);  // the result, exactly
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("ℹ️ İleri alınacak işlem yok"));

    // Full screen and back.
    key(Qt::Key_F11);
    EXPECT_TRUE(app->isFullScreen() || app->windowState().testFlag(Qt::WindowFullScreen));
    key(Qt::Key_Escape);
    EXPECT_FALSE(app->windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_EQ(status(), QStringLiteral("🔲 Normal görünüm"));
}

// Ten faces or more make a crowd, where the scan misses faces most: the summary line says so
// from the tenth face on, and no more once the face count is under ten again.
TEST_F(EditingWorkflowTest, TheSummaryLineFlagsACrowd) {
    cv::Mat rgb(600, 800, CV_8UC3, cv::Scalar(120, 130, 140));
    write_photo_rgb(rgb, path("crowd.png").toStdString());
    ASSERT_TRUE(load_photo(path("crowd.png")));
    const QString crowd = QStringLiteral(" · 👥 kalabalık: kaçan yüz olabilir");
    key(Qt::Key_D);
    for (int i = 0; i < 10; ++i) {
        const int x = 30 + (i % 5) * 150, y = 100 + (i / 5) * 250;
        draw_face({x, y, x + 90, y + 110});
        const QString summary = app->widgets().status_detail_label->text();
        SCOPED_TRACE(summary.toStdString());
        EXPECT_TRUE(summary.startsWith(QStringLiteral("✅ %1 yüz işaretlendi").arg(i + 1)));
        EXPECT_EQ(summary.endsWith(crowd), i + 1 >= 10);
    }
    key(Qt::Key_Escape);
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(app->session().face_locations().size(), 9u);
    EXPECT_EQ(app->widgets().status_detail_label->text(), QStringLiteral("✅ 9 yüz işaretlendi"));
}

}  // namespace
}  // namespace gizlova::testing
