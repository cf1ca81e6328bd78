#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <opencv2/imgproc.hpp>

#include "history/snapshot.h"
#include "support/editing_fixture.h"

namespace gizlova::testing {
namespace {

class HistoryTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        put_photo(120, 90);
    }
};

TEST_F(HistoryTest, EmptyStacksOnlyReportInTheStatusLine) {
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("ℹ️ Geri alınacak işlem yok"));
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("ℹ️ İleri alınacak işlem yok"));
    EXPECT_TRUE(app->undo_stack.empty());
    EXPECT_TRUE(app->redo_stack.empty());
}

TEST_F(HistoryTest, KeepsTheTwentyNewestSnapshots) {
    add_faces({{10, 10, 30, 30}});
    // 21 edits, each deleting the face it added: the list after edit k holds k faces.
    for (int k = 1; k <= 21; ++k) {
        app->_save_state();
        app->face_locations.push_back({k, 40, k + 20, 60});
        app->selected_faces.push_back(true);
    }
    EXPECT_EQ(app->undo_stack.size(), 20u);
    for (int i = 0; i < 20; ++i) app->undo();
    // The snapshot taken before the first edit was pushed out: this is the state after it.
    EXPECT_EQ(app->face_locations.size(), 2u);
    EXPECT_EQ(app->redo_stack.size(), 20u);
    app->undo();
    EXPECT_EQ(status(), QStringLiteral("ℹ️ Geri alınacak işlem yok"));
    EXPECT_EQ(app->face_locations.size(), 2u);
    // Both stacks together never exceed 20.
    for (int i = 0; i < 5; ++i) app->redo();
    EXPECT_EQ(app->undo_stack.size() + app->redo_stack.size(), 20u);
}

TEST_F(HistoryTest, NewEditClearsRedoButATickDoesNot) {
    add_faces({{10, 10, 30, 30}, {50, 10, 80, 40}}, true);  // as a detection run: snapshot, then faces
    QTest::mouseClick(app->face_checkboxes[0], Qt::LeftButton);  // untick face 1: no undo step
    EXPECT_EQ(app->undo_stack.size(), 1u);

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("↩️ İşlem geri alındı"));
    EXPECT_TRUE(app->face_locations.empty());
    EXPECT_EQ(row_checkbox_count(), 0);
    EXPECT_EQ(app->suggestion_label->text(), QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
    EXPECT_FALSE(app->apply_suggestion_btn->isEnabled());

    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(status(), QStringLiteral("↪️ İşlem yinelendi"));
    EXPECT_EQ(app->face_locations.size(), 2u);
    EXPECT_EQ(app->selected_faces, (std::vector<bool>{false, true}));
    EXPECT_EQ(row_checkbox_count(), 2);

    // A tick after an undo keeps the redo step, which restores the state without that tick.
    app->undo();
    add_faces({});
    app->redo();
    EXPECT_EQ(app->selected_faces, (std::vector<bool>{false, true}));
    app->undo();
    QTest::mouseClick(canvas_surface(), Qt::LeftButton);  // a click elsewhere changes nothing
    ASSERT_EQ(app->redo_stack.size(), 1u);

    // An edit that takes a snapshot empties the redo stack.
    app->face_locations = {{1, 1, 20, 20}};
    app->selected_faces = {true};
    app->update_face_checkboxes();
    key(Qt::Key_Delete);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("ℹ️ İleri alınacak işlem yok"));
}

TEST_F(HistoryTest, DeletedFaceComesBackWithItsFlag) {
    add_faces({{10, 10, 30, 30}, {40, 10, 60, 30}, {70, 10, 90, 30}});
    app->face_checkbox_vars[1]->set(false);
    app->on_face_selection_change();
    app->face_count_label->setText("🎭 3 yüz");
    app->delete_face(1);
    QTest::mouseClick(app->face_checkboxes[0], Qt::LeftButton);  // untick face 1
    app->undo();
    EXPECT_EQ(app->face_locations, (FaceList{{10, 10, 30, 30}, {40, 10, 60, 30}, {70, 10, 90, 30}}));
    EXPECT_EQ(app->selected_faces, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(app->face_checkboxes.size(), 3u);
    EXPECT_TRUE(app->face_checkboxes[0]->isChecked());
    EXPECT_FALSE(app->face_checkboxes[1]->isChecked());
    // The count line keeps its last text.
    EXPECT_EQ(face_count(), QStringLiteral("🎭 2 yüz"));
}

TEST_F(HistoryTest, ResultComesBackThroughJpeg) {
    cv::Mat result(90, 120, CV_8UC3, cv::Scalar(10, 200, 30));
    cv::rectangle(result, cv::Rect(20, 20, 40, 30), cv::Scalar(250, 250, 250), cv::FILLED);
    app->_save_state();  // the photo as loaded
    app->processed_image = result;  // as applying does: a new image
    app->_save_state();
    EXPECT_EQ(app->undo_stack.back().processed_image_jpeg, encode_snapshot_jpeg(result));
    app->processed_image = app->original_image.clone();

    app->undo();
    ASSERT_EQ(app->processed_image.size(), result.size());
    EXPECT_LT(cv::norm(app->processed_image, result, cv::NORM_L1) / result.total(), 6);
    EXPECT_GT(cv::norm(app->processed_image, result, cv::NORM_INF), 0);  // decoded, not the recorded pixels
    const cv::Mat once = app->processed_image.clone();
    // Going back and forth does not pile up losses: the bytes are reused for an unchanged result.
    for (int i = 0; i < 3; ++i) {
        app->redo();
        app->undo();
    }
    EXPECT_EQ(cv::norm(app->processed_image, once, cv::NORM_INF), 0);
    EXPECT_EQ(app->original_image.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 128, 128));
}

TEST_F(HistoryTest, SnapshotWithoutResultRestoresTheLoadedPhoto) {
    app->processed_image.release();
    app->_save_state();
    EXPECT_TRUE(app->undo_stack.back().processed_image_jpeg.empty());
    app->processed_image = cv::Mat(90, 120, CV_8UC3, cv::Scalar(1, 2, 3));
    app->undo();
    ASSERT_FALSE(app->processed_image.empty());
    EXPECT_EQ(cv::norm(app->processed_image, app->original_image, cv::NORM_INF), 0);
    EXPECT_NE(app->processed_image.data, app->original_image.data);  // an independent copy
}

}  // namespace
}  // namespace gizlova::testing
