#include <QCheckBox>
#include <QGraphicsEllipseItem>
#include <QLabel>
#include <QPen>
#include <QPushButton>
#include <cmath>

#include "support/editing_fixture.h"

namespace gizlova::testing {
namespace {

class CanvasEditingTest : public EditingTest {};

TEST_F(CanvasEditingTest, DrawingModeLooks) {
    app->toggle_drawing_mode();  // no photo: a warning, nothing else
    ASSERT_EQ(dialogs->count("warning"), 1);
    EXPECT_EQ(dialogs->last()->title, QStringLiteral("Uyarı"));
    EXPECT_EQ(dialogs->last()->text, QStringLiteral("Önce bir fotoğraf yükleyin!"));
    EXPECT_FALSE(app->drawing().drawing_mode);

    put_photo(200, 100);
    key(Qt::Key_D);
    EXPECT_TRUE(app->drawing().drawing_mode);
    EXPECT_EQ(app->widgets().draw_mode_btn->text(), QStringLiteral("✏️ Çizim Modu: AÇIK"));
    EXPECT_EQ(app->widgets().draw_mode_btn->property("gz_fill").toString(), QStringLiteral("#E74C3C"));
    EXPECT_EQ(app->widgets().draw_mode_btn->property("gz_hover").toString(), QStringLiteral("#C0392B"));
    EXPECT_EQ(app->widgets().draw_mode_label->text(),
              QStringLiteral("📌 Fotoğraf üzerinde sürükleyerek\n     yüz bölgesi çizin"));
    EXPECT_EQ(app->widgets().canvas->cursor_shape(), Qt::CrossCursor);
    EXPECT_EQ(status(), QStringLiteral("✏️ Manuel çizim modu aktif"));

    key(Qt::Key_D, Qt::ShiftModifier);  // capital D
    EXPECT_FALSE(app->drawing().drawing_mode);
    EXPECT_EQ(app->widgets().draw_mode_btn->text(), QStringLiteral("✏️ Manuel Yüz Çiz"));
    EXPECT_EQ(app->widgets().draw_mode_btn->property("gz_fill").toString(), QStringLiteral("#3498DB"));
    EXPECT_EQ(app->widgets().draw_mode_btn->property("gz_hover").toString(), QStringLiteral("#2980B9"));
    EXPECT_EQ(app->widgets().draw_mode_label->text(), QString());
    EXPECT_EQ(app->widgets().canvas->cursor_shape(), Qt::ArrowCursor);
    EXPECT_EQ(status(), QStringLiteral("📷 Hazır"));

    app->exit_drawing_mode();  // already off: no status change
    app->widgets().status_label->setText("x");
    app->exit_drawing_mode();
    EXPECT_EQ(status(), QStringLiteral("x"));
}

struct DrawCase {
    int photo_w, photo_h;
    double scale;
    QPoint from, to;
    bool added;
    FaceBox box;
    bool start_kept;  // the drag was too short to count: its start stays for the next release
};

TEST_F(CanvasEditingTest, DraggedRegionsBecomeFaces) {
    const DrawCase cases[] = {
        // Scale 0.5, offsets (100, 50): any drag direction gives the same region.
        {1000, 800, 0.5, {300, 250}, {200, 150}, true, {200, 200, 400, 400}, false},
        {1000, 800, 0.5, {200, 150}, {300, 250}, true, {200, 200, 400, 400}, false},
        // Clipped to a 300 × 300 photo.
        {300, 300, 0.5, {300, 250}, {200, 150}, true, {200, 200, 300, 300}, false},
        // 10 × 10 canvas pixels at scale 2.0 cover 5 × 5 photo pixels: nothing.
        {1000, 800, 2.0, {300, 250}, {310, 260}, false, {}, false},
        // Under 10 canvas pixels in one direction: nothing, the drag start stays.
        {1000, 800, 0.5, {300, 250}, {309, 350}, false, {}, true},
        // Wholly outside the photo.
        {1000, 800, 0.5, {10, 10}, {90, 40}, false, {}, false},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from.x() << "," << c.from.y() << " -> " << c.to.x() << "," << c.to.y());
        app->session().set_faces({}, {});
        app->update_face_checkboxes();
        app->session().clear_history();
        app->widgets().face_count_label->clear();
        put_photo(c.photo_w, c.photo_h);
        if (app->drawing().drawing_mode) app->exit_drawing_mode();
        set_layout(c.scale, 100, 50);

        key(Qt::Key_D);
        ASSERT_TRUE(app->drawing().drawing_mode);
        press(Qt::LeftButton, c.from);
        move(c.to);
        set_layout(c.scale, 100, 50);  // a redraw during the drag must not matter
        release(Qt::LeftButton, c.to);

        EXPECT_TRUE(app->drawing().drawing_mode) << "drawing mode stays on until Esc";
        EXPECT_EQ(app->drawing().current_rect, 0);
        if (c.added) {
            ASSERT_EQ(app->session().face_locations().size(), 1u);
            EXPECT_EQ(app->session().face_locations()[0], c.box);
            EXPECT_EQ(app->session().selected_faces(), std::vector<bool>{true});
            EXPECT_EQ(row_checkbox_count(), 1);
            EXPECT_EQ(app->session().undo_stack().size(), 1u);
            EXPECT_EQ(status(), QStringLiteral("✅ Manuel yüz eklendi"));
            EXPECT_EQ(face_count(), QStringLiteral("🎭 1 yüz"));
        } else {
            EXPECT_TRUE(app->session().face_locations().empty());
            EXPECT_TRUE(app->session().undo_stack().empty());
            EXPECT_EQ(face_count(), QString());
        }
        EXPECT_EQ(app->drawing().draw_start_x.has_value(), c.start_kept);
    }
}

TEST_F(CanvasEditingTest, PlainClickInDrawingModeKeepsTheMode) {
    put_photo(400, 300);
    app->toggle_drawing_mode();
    press(Qt::LeftButton, {50, 50});
    release(Qt::LeftButton, {50, 50});
    EXPECT_TRUE(app->drawing().drawing_mode);
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_EQ(status(), QStringLiteral("✏️ Manuel çizim modu aktif"));
}

TEST_F(CanvasEditingTest, RubberBandIsADashedGreenEllipse) {
    put_photo(400, 300);
    app->toggle_drawing_mode();
    press(Qt::LeftButton, {20, 30});
    move({80, 90});
    move({120, 70});
    ASSERT_NE(app->drawing().current_rect, 0);
    auto* oval = dynamic_cast<QGraphicsEllipseItem*>(app->widgets().canvas->item(app->drawing().current_rect));
    ASSERT_NE(oval, nullptr);
    EXPECT_EQ(oval->rect(), QRectF(20, 30, 100, 40));
    EXPECT_EQ(oval->pen().color(), QColor("#00FF00"));
    EXPECT_EQ(oval->pen().width(), 2);
    EXPECT_EQ(oval->pen().dashPattern(), (QVector<qreal>{2.5, 1.5}));  // 5 on, 3 off, in pen widths
    EXPECT_EQ(oval->brush().style(), Qt::NoBrush);
    const Canvas::ItemId band = app->drawing().current_rect;
    release(Qt::LeftButton, {120, 70});
    EXPECT_FALSE(app->widgets().canvas->has_item(band));
    EXPECT_EQ(app->drawing().current_rect, 0);
}

TEST_F(CanvasEditingTest, ClickTogglesTheLastHitFaceWithoutSnapshot) {
    put_photo(1000, 800);
    add_faces({{100, 100, 300, 300}, {200, 200, 400, 400}});
    app->update_preview_with_selection();  // lays the photo out on the canvas
    const double scale = app->view().display_scale;
    const auto canvas_point = [this, scale](double x, double y) {
        return QPoint(int(std::lround(app->view().display_offset_x + x * scale)),
                      int(std::lround(app->view().display_offset_y + y * scale)));
    };
    const auto click = [this](QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(canvas_surface(), Qt::LeftButton, modifiers, at);
    };

    // In the overlap only the later face toggles.
    click(canvas_point(250, 250));
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(app->face_list()->checkboxes()[1]->isChecked());
    EXPECT_TRUE(app->session().undo_stack().empty());

    // Up to 10 canvas pixels outside a box still hit it.
    click(canvas_point(100, 150) - QPoint(9, 0));
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, false}));
    click(canvas_point(100, 150) - QPoint(12, 0));
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, false}));

    // A Shift click pans instead of selecting.
    click(canvas_point(150, 150), Qt::ShiftModifier);
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, false}));
    EXPECT_FALSE(app->view().is_panning);  // the left release ended that pan
    EXPECT_TRUE(app->session().undo_stack().empty());

    // Undo after a drawn region removes that region; the tick stays out of the history.
    app->toggle_drawing_mode();
    drag(canvas_point(600, 600), canvas_point(700, 700));
    ASSERT_EQ(app->session().face_locations().size(), 3u);
    app->undo();
    EXPECT_EQ(app->session().face_locations().size(), 2u);
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, false}));
}

TEST_F(CanvasEditingTest, ClickToleranceAtHalfScale) {
    // At display scale 0.5 the 10 canvas pixels are 20 photo pixels.
    put_photo(1000, 800);
    add_faces({{100, 100, 300, 300}});
    set_layout(0.5, 100, 50);
    QTest::mouseClick(canvas_surface(), Qt::LeftButton, {}, QPoint(100 + 40, 50 + 75));  // photo (80, 150)
    EXPECT_EQ(app->session().selected_faces(), std::vector<bool>{false});
    set_layout(0.5, 100, 50);
    QTest::mouseClick(canvas_surface(), Qt::LeftButton, {}, QPoint(100 + 39, 50 + 75));  // photo (78, 150)
    EXPECT_EQ(app->session().selected_faces(), std::vector<bool>{false});
}

TEST_F(CanvasEditingTest, ShiftDragDoesNotDraw) {
    put_photo(1000, 800);
    set_layout(0.5, 100, 50);
    app->toggle_drawing_mode();
    // A click leaves a drag start behind; a Shift drag afterwards must not turn into a region.
    press(Qt::LeftButton, {300, 250});
    release(Qt::LeftButton, {300, 250});
    press(Qt::LeftButton, {200, 200}, Qt::ShiftModifier);
    move({260, 260}, Qt::LeftButton, Qt::ShiftModifier);
    move({280, 300}, Qt::LeftButton);  // Shift let go during the pan
    release(Qt::LeftButton, {280, 300});
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_TRUE(app->drawing().drawing_mode);
    EXPECT_EQ(app->drawing().current_rect, 0);
    EXPECT_FALSE(app->view().is_panning);  // the left release ended the pan
    EXPECT_EQ(app->view().pan_offset_x, 80);
    EXPECT_EQ(app->view().pan_offset_y, 100);

    // The right button pans too, and its release ends the pan.
    press(Qt::RightButton, {100, 100});
    EXPECT_TRUE(app->view().is_panning);
    move({90, 130}, Qt::RightButton);
    release(Qt::RightButton, {90, 130});
    EXPECT_FALSE(app->view().is_panning);
    EXPECT_EQ(app->view().pan_offset_x, 70);
    EXPECT_EQ(app->view().pan_offset_y, 130);
    EXPECT_TRUE(app->session().face_locations().empty());
}

TEST_F(CanvasEditingTest, OverlayShowsThePhotoAsLoadedUnderTheMarks) {
    put_photo(640, 480);
    cv::Mat photo = app->session().original_image();
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    app->session().set_result(cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)));  // an anonymised result
    add_faces({{100, 100, 200, 220}});
    app->update_preview_with_selection();
    const QImage with_marks = app->widgets().canvas_image.copy();
    // Deleting the only face leaves the photo as loaded, exactly as the view shows it, without marks.
    app->delete_face(0);
    const QImage without_marks = app->widgets().canvas_image.copy();
    app->display_image(app->session().original_image());
    EXPECT_EQ(without_marks, app->widgets().canvas_image);
    EXPECT_NE(with_marks, without_marks);
    EXPECT_EQ(app->session().processed_image().at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));  // the result is kept
}

TEST_F(CanvasEditingTest, EscapeDuringADragDropsTheRubberBand) {
    put_photo(400, 300);
    app->toggle_drawing_mode();
    press(Qt::LeftButton, {20, 30});
    move({120, 130});
    const Canvas::ItemId band = app->drawing().current_rect;
    ASSERT_TRUE(app->widgets().canvas->has_item(band));
    key(Qt::Key_Escape);
    EXPECT_FALSE(app->drawing().drawing_mode);
    EXPECT_FALSE(app->widgets().canvas->has_item(band));
    EXPECT_EQ(app->drawing().current_rect, 0);
    release(Qt::LeftButton, {120, 130});
    EXPECT_TRUE(app->session().face_locations().empty());
    // Back in drawing mode, a release without a new press adds nothing.
    app->toggle_drawing_mode();
    release(Qt::LeftButton, {200, 200});
    EXPECT_TRUE(app->session().face_locations().empty());
}

}  // namespace
}  // namespace gizlova::testing
