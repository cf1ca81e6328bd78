#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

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
    EXPECT_TRUE(app->session().undo_stack().empty());
    EXPECT_TRUE(app->session().redo_stack().empty());
}

TEST_F(HistoryTest, KeepsTheTwentyNewestSnapshots) {
    add_faces({{10, 10, 30, 30}});
    // 21 edits, each deleting the face it added: the list after edit k holds k faces.
    for (int k = 1; k <= 21; ++k) {
        app->session().add_face({k, 40, k + 20, 60});
    }
    EXPECT_EQ(app->session().undo_stack().size(), 20u);
    for (int i = 0; i < 20; ++i) app->undo();
    // The snapshot taken before the first edit was pushed out: this is the state after it.
    EXPECT_EQ(app->session().face_locations().size(), 2u);
    EXPECT_EQ(app->session().redo_stack().size(), 20u);
    app->undo();
    EXPECT_EQ(status(), QStringLiteral("ℹ️ Geri alınacak işlem yok"));
    EXPECT_EQ(app->session().face_locations().size(), 2u);
    // Both stacks together never exceed 20.
    for (int i = 0; i < 5; ++i) app->redo();
    EXPECT_EQ(app->session().undo_stack().size() + app->session().redo_stack().size(), 20u);
}

TEST_F(HistoryTest, NewEditClearsRedoButATickDoesNot) {
    add_faces({{10, 10, 30, 30}, {50, 10, 80, 40}}, true);  // as a detection run: snapshot, then faces
    QTest::mouseClick(app->face_list()->checkboxes()[0], Qt::LeftButton);  // untick face 1: no undo step
    EXPECT_EQ(app->session().undo_stack().size(), 1u);

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("↩️ İşlem geri alındı"));
    EXPECT_TRUE(app->session().face_locations().empty());
    EXPECT_EQ(row_checkbox_count(), 0);
    EXPECT_EQ(face_count(), QStringLiteral("🎭 0 yüz"));
    EXPECT_EQ(app->widgets().suggestion_label->text(), QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
    EXPECT_FALSE(app->widgets().apply_suggestion_btn->isEnabled());

    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(status(), QStringLiteral("↪️ İşlem yinelendi"));
    EXPECT_EQ(app->session().face_locations().size(), 2u);
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, true}));
    EXPECT_EQ(row_checkbox_count(), 2);
    EXPECT_EQ(face_count(), QStringLiteral("🎭 2 yüz"));

    // A tick after an undo keeps the redo step, which restores the state without that tick.
    app->undo();
    add_faces({});
    app->redo();
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, true}));
    app->undo();
    QTest::mouseClick(canvas_surface(), Qt::LeftButton);  // a click elsewhere changes nothing
    ASSERT_EQ(app->session().redo_stack().size(), 1u);

    // An edit that takes a snapshot empties the redo stack.
    app->session().set_faces({{1, 1, 20, 20}}, {true});
    app->update_face_checkboxes();
    dialogs->yes_no_answers.push_back(true);  // no face pointed at: Delete asks first
    key(Qt::Key_Delete);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(status(), QStringLiteral("ℹ️ İleri alınacak işlem yok"));
}

TEST_F(HistoryTest, DeletedFaceComesBackWithItsFlag) {
    add_faces({{10, 10, 30, 30}, {40, 10, 60, 30}, {70, 10, 90, 30}});
    app->face_list()->tick_vars()[1]->set(false);
    app->on_face_selection_change();
    app->widgets().face_count_label->setText("🎭 3 yüz");
    app->delete_face(1);
    QTest::mouseClick(app->face_list()->checkboxes()[0], Qt::LeftButton);  // untick face 1
    app->undo();
    EXPECT_EQ(app->session().face_locations(), (FaceList{{10, 10, 30, 30}, {40, 10, 60, 30}, {70, 10, 90, 30}}));
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(app->face_list()->checkboxes().size(), 3u);
    EXPECT_TRUE(app->face_list()->checkboxes()[0]->isChecked());
    EXPECT_FALSE(app->face_list()->checkboxes()[1]->isChecked());
    // The count line follows the restored faces.
    EXPECT_EQ(face_count(), QStringLiteral("🎭 3 yüz"));
    app->redo();
    EXPECT_EQ(face_count(), QStringLiteral("🎭 2 yüz"));
}

}  // namespace
}  // namespace gizlova::testing
