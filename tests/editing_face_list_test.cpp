/*
 * Drives the face list panel of the window with clicks, keys and direct calls, then compares the
 * session's boxes and tick flags with the rows on screen. Before each test the fixture loads a
 * blank slate of one photo; the tests place faces on it, act, and read back the session, the rows,
 * the labels and the undo stack. Boxes, flags and rows are matched by position, so a deletion has
 * to shift all of them together. Undo counts matter as much as the lists: deletions and select or
 * deselect all add a step, single ticks and rebuilds do not.
 */
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <optional>

#include "imaging/suggestion.h"
#include "support/editing_fixture.h"
#include "toolkit/ui_appearance.h"

namespace gizlova::testing {
namespace {

class FaceListTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        // 400 × 300 leaves room for the boxes used below, which reach x = 370, and for bare photo
        // under them to point at.
        put_photo(400, 300);
    }
    // Gathers the row variables into one vector, so a single comparison with the session's flags
    // covers all rows.
    std::vector<bool> var_values() const {
        std::vector<bool> v;
        for (const auto& var : app->face_list()->tick_vars()) v.push_back(var->get());
        return v;
    }
    // The invariants between two operations: parallel lists, one row per face in order, each row
    // showing its face's flag.
    void expect_consistent() const {
        // The number of boxes is the reference. The size checks are fatal because the loop indexes
        // all the lists up to n; a failure leaves only this helper, and the calling test goes on.
        const std::size_t n = app->session().face_locations().size();
        ASSERT_EQ(app->session().selected_faces().size(), n);
        ASSERT_EQ(app->face_list()->tick_vars().size(), n);
        ASSERT_EQ(app->face_list()->checkboxes().size(), n);
        ASSERT_EQ(app->face_list()->delete_buttons().size(), n);
        EXPECT_EQ(row_checkbox_count(), static_cast<int>(n));
        for (std::size_t i = 0; i < n; ++i) {
            // Labels count from 1 while the lists count from 0: i = 2 must read "Yüz #3".
            EXPECT_EQ(app->face_list()->checkboxes()[i]->text(), QStringLiteral("Yüz #%1").arg(i + 1));
            EXPECT_EQ(app->face_list()->tick_vars()[i]->get(), app->session().selected_faces()[i]);
            EXPECT_EQ(app->face_list()->checkboxes()[i]->isChecked(), app->session().selected_faces()[i]);
        }
    }
    static const FaceList kThree;
};

// Boxes of 50 × 50 with gaps between them, so each can be told apart by its coordinates after a
// deletion.
const FaceList FaceListTest::kThree{{10, 10, 60, 60}, {100, 10, 150, 60}, {200, 10, 250, 60}};

TEST_F(FaceListTest, RebuildMakesOneRowPerFaceAndTicksFacesWithoutFlag) {
    app->session().set_faces(kThree, {true, false});  // shorter than the list
    // Repeated rebuilds must replace the rows. If old ones stayed, the row count would exceed 3.
    for (int i = 0; i < 6; ++i) app->update_face_checkboxes();
    // The given false survives, and the third face, which had no flag, comes out ticked.
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, false, true}));
    expect_consistent();
    QPushButton* bin = app->face_list()->delete_buttons()[0];
    EXPECT_EQ(bin->text(), QStringLiteral("🗑️"));
    EXPECT_EQ(bin->property("gz_fill").toString(), QStringLiteral("#E74C3C"));
    EXPECT_EQ(bin->property("gz_hover").toString(), QStringLiteral("#C0392B"));
    EXPECT_TRUE(app->session().undo_stack().empty());  // a rebuild takes no snapshot

    app->session().set_faces({}, {});
    app->update_face_checkboxes();
    expect_consistent();
}

TEST_F(FaceListTest, DeleteButtonRenumbersAndTakesASnapshot) {
    add_faces(kThree);
    // Sets the variable from code and then calls the handler by hand, which carries the tick into
    // the session. The flags are now true, true, false.
    app->face_list()->tick_vars()[2]->set(false);
    app->on_face_selection_change();

    QTest::mouseClick(app->face_list()->delete_buttons()[1], Qt::LeftButton);
    EXPECT_EQ(app->session().face_locations(), (FaceList{kThree[0], kThree[2]}));
    // The flag moves with its face: the false from position 2 is now at position 1.
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, false}));
    expect_consistent();
    EXPECT_EQ(face_count(), QStringLiteral("🎭 2 yüz"));
    EXPECT_EQ(app->session().undo_stack().size(), 1u);

    // The face that was number 3 is number 2 now, and its button removes position 1.
    QTest::mouseClick(app->face_list()->delete_buttons()[1], Qt::LeftButton);
    EXPECT_EQ(app->session().face_locations(), (FaceList{kThree[0]}));
    QTest::mouseClick(app->face_list()->delete_buttons()[0], Qt::LeftButton);
    EXPECT_TRUE(app->session().face_locations().empty());
    expect_consistent();
    EXPECT_EQ(face_count(), QStringLiteral("🎭 0 yüz"));
    // One step per deletion; the tick changed at the start added none.
    EXPECT_EQ(app->session().undo_stack().size(), 3u);
}

TEST_F(FaceListTest, DeletingAFaceRedoesTheSuggestionFromTheRest) {
    // A large face and a small one: without the large one the suggestion changes.
    add_faces({{0, 0, 300, 300}, {350, 10, 370, 30}});
    app->_update_smart_suggestions();
    const QString both = app->widgets().suggestion_label->text();
    app->delete_face(0);
    // The expected text is worked out from the faces left after the deletion. The margin control's
    // value is divided by 100, so 25 would become 0.25.
    const auto rest = compute_smart_suggestion(app->session().face_locations(), app->session().selected_faces(),
                                               app->controls().face_margin.get() / 100.0);
    // Must hold before the optional is dereferenced below.
    ASSERT_TRUE(rest);
    EXPECT_EQ(app->widgets().suggestion_label->text(), QString::fromStdString(suggestion_text(*rest)));
    // Guards against a label that was simply left as it was.
    EXPECT_NE(app->widgets().suggestion_label->text(), both);
    app->delete_face(0);
    EXPECT_EQ(app->widgets().suggestion_label->text(), QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
    EXPECT_FALSE(app->widgets().apply_suggestion_btn->isEnabled());
}

TEST_F(FaceListTest, DeleteOutsideTheListDoesNothing) {
    add_faces(kThree);
    // -1 and 3 lie just outside the valid positions 0 to 2. Neither may add an undo step, or an
    // undo would appear to do nothing.
    app->delete_face(-1);
    app->delete_face(3);
    EXPECT_EQ(app->session().face_locations().size(), 3u);
    EXPECT_TRUE(app->session().undo_stack().empty());
}

// Delete removes the face the user means: the one under the pointer, else the one last clicked.
// With neither it names the face the first-ticked rule would take and removes it only on yes.
TEST_F(FaceListTest, DeleteKeyRemovesTheFaceMeant) {
    enum class Pointer { Away, OnFace, OnPhotoElsewhere };
    struct Case {
        const char* name;
        std::vector<bool> flags;
        int clicked;  // the face clicked first; -1: none
        Pointer pointer;
        int pointed;  // with Pointer::OnFace
        std::optional<bool> answer;  // the question's answer, when one is expected
        int removed;  // -1: nothing
        int focused_row = -1;  // the row whose box has the keyboard focus (reached with Tab)
    };
    // In the second set the first ticked face is at position 2, so the first-ticked rule differs
    // from simply taking the first face.
    const std::vector<bool> all{true, true, true, true}, two{false, false, true, true};
    const Case cases[] = {
        {"clicked", all, 2, Pointer::Away, -1, std::nullopt, 2},
        {"clicked, pointer elsewhere on the photo", all, 1, Pointer::OnPhotoElsewhere, -1, std::nullopt, 1},
        {"pointed", all, -1, Pointer::OnFace, 3, std::nullopt, 3},
        {"clicked one, pointing at another", all, 0, Pointer::OnFace, 2, std::nullopt, 2},
        {"none: asks, no", two, -1, Pointer::Away, -1, false, -1},
        {"none: asks, yes", two, -1, Pointer::Away, -1, true, 2},
        {"none, nothing ticked: asks, yes", {false, false, false, false}, -1, Pointer::Away, -1, true, 0},
        {"no faces", {}, -1, Pointer::Away, -1, std::nullopt, -1},
    };
    const Case focused{"row focused", all, -1, Pointer::Away, -1, std::nullopt, 1, 1};
    std::vector<Case> all_cases(std::begin(cases), std::end(cases));
    all_cases.push_back(focused);
    for (const Case& c : all_cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so faces, history and recorded dialogs are cleared before
        // each; the counts below start from zero.
        app->session().set_faces({}, {});
        app->session().clear_history();
        dialogs->shown.clear();
        FaceList faces;
        // One 50 × 50 box per flag, 80 apart: position 2 spans x 180 to 230 and y 100 to 150.
        for (std::size_t i = 0; i < c.flags.size(); ++i)
            faces.push_back({int(i) * 80 + 20, 100, int(i) * 80 + 70, 150});
        app->session().set_faces(faces, c.flags);
        app->update_preview_with_selection();  // lays the photo out on the canvas
        // Turns a box's centre into a canvas point: a box from 20 to 70 gives offset + 45 × scale.
        // It reads the view's current layout, so the photo must be laid out first.
        const auto at = [this](const FaceBox& b) {
            return QPoint(int(app->view().display_offset_x + (b.x1 + b.x2) / 2.0 * app->view().display_scale),
                          int(app->view().display_offset_y + (b.y1 + b.y2) / 2.0 * app->view().display_scale));
        };
        // Follows the flags the session should hold. For "clicked", position 2 turns false and is
        // then erased, leaving three true flags.
        std::vector<bool> flags = c.flags;
        if (c.clicked >= 0) {
            QTest::mouseClick(canvas_surface(), Qt::LeftButton, {}, at(faces[c.clicked]));
            flags[c.clicked] = !flags[c.clicked];  // the click toggled it
        }
        if (c.pointer == Pointer::OnFace) {
            QTest::mouseMove(canvas_surface(), at(faces[c.pointed]));
        } else if (c.pointer == Pointer::OnPhotoElsewhere) {
            // The centre, (25, 255), is on the photo but well below the boxes, which end at y =
            // 150.
            QTest::mouseMove(canvas_surface(), at({20, 250, 30, 260}));
        } else {
            // Sent straight to the canvas, so the result does not depend on where the pointer
            // really is. sendEvent delivers before it returns, so a local event is enough.
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(app->widgets().canvas, &leave);
        }
        // Queued before the key press, because the question is answered while the key is being
        // handled.
        if (c.answer) dialogs->yes_no_answers.push_back(*c.answer);
        if (c.focused_row >= 0) {
            // A row can only hold the keyboard focus in the active window; the events are
            // processed so that both take effect before the check.
            app->activateWindow();
            app->face_list()->checkboxes()[c.focused_row]->setFocus();
            QCoreApplication::processEvents();
            ASSERT_EQ(QApplication::focusWidget(), app->face_list()->checkboxes()[c.focused_row]);
        }

        key(Qt::Key_Delete);
        // Cases without an answer expect no question at all, so a needless one fails here.
        ASSERT_EQ(dialogs->count("question"), c.answer ? 1 : 0);
        if (c.answer) {
            // A refused question still names a face although nothing is removed: with the first
            // two unticked that is position 2, shown as "Yüz #3".
            const int named = c.removed >= 0 ? c.removed : 2;
            EXPECT_TRUE(dialogs->last()->text.contains(QStringLiteral("Yüz #%1 silinsin mi?").arg(named + 1)))
                << dialogs->last()->text.toStdString();
            EXPECT_TRUE(dialogs->last()->no_by_default);
        }
        // Covers both the refusal and the empty list. Leaving here also keeps -1 from being used
        // as an offset in the erase calls below.
        if (c.removed < 0) {
            EXPECT_EQ(app->session().face_locations(), faces);
            EXPECT_TRUE(app->session().undo_stack().empty());
            continue;
        }
        FaceList expected = faces;
        expected.erase(expected.begin() + c.removed);
        flags.erase(flags.begin() + c.removed);
        EXPECT_EQ(app->session().face_locations(), expected) << "removed " << c.removed;
        EXPECT_EQ(app->session().selected_faces(), flags);
        EXPECT_EQ(app->session().undo_stack().size(), 1u);
        expect_consistent();
    }
}

TEST_F(FaceListTest, TickingARowChangesTheFlagWithoutSnapshot) {
    add_faces(kThree);
    QTest::mouseClick(app->face_list()->checkboxes()[1], Qt::LeftButton);
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, false, true}));
    // The click has to reach both the row's variable and the session.
    EXPECT_EQ(var_values(), app->session().selected_faces());
    EXPECT_TRUE(app->session().undo_stack().empty());
    QTest::mouseClick(app->face_list()->checkboxes()[1], Qt::LeftButton);
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, true, true}));
}

TEST_F(FaceListTest, SelectAndDeselectAllAlwaysTakeASnapshot) {
    app->select_all_faces();  // no rows: nothing, no snapshot
    app->deselect_all_faces();
    EXPECT_TRUE(app->session().undo_stack().empty());

    add_faces(kThree);
    app->select_all_faces();  // already all selected: still one undo step
    EXPECT_EQ(app->session().undo_stack().size(), 1u);
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(app->session().undo_stack().size(), 2u);

    // This tick adds no step of its own, but the snapshot taken by the deselect after it includes
    // it, so the first undo gives false, true, true.
    app->face_list()->tick_vars()[0]->set(false);
    app->on_face_selection_change();
    app->deselect_all_faces();
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, false, false}));
    expect_consistent();
    app->undo();
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{false, true, true}));
    expect_consistent();
    // Goes back to the snapshot taken by Ctrl+A, from before the single tick, so all three are
    // ticked again.
    app->undo();
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, true, true}));
}

// Each row starts with its face cut from the photo, fitted into a small square.
TEST_F(FaceListTest, RowsShowTheirFace) {
    cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(128, 128, 128));
    // The rectangle is x, y, width, height, so it covers exactly the second box, 100 to 150 by 10
    // to 60.
    photo(cv::Rect(100, 10, 50, 50)).setTo(cv::Scalar(255, 0, 0));  // face 2 is red
    app->session().load(photo);
    add_faces(kThree);
    ASSERT_EQ(app->face_list()->thumbnails().size(), 3u);
    // The limit goes through the same interface scaling as the window, so it is not a fixed pixel
    // count.
    const int side = appearance::scaled(FaceListPanel::kThumbnailSize);
    for (QLabel* thumbnail : app->face_list()->thumbnails()) {
        const QPixmap pixmap = thumbnail->pixmap();
        EXPECT_LE(pixmap.width(), side);
        EXPECT_LE(pixmap.height(), side);
    }
    const QImage red = app->face_list()->thumbnails()[1]->pixmap().toImage();
    // The middle pixel is read because resizing could blend colours at the edges.
    EXPECT_EQ(QColor(red.pixel(red.width() / 2, red.height() / 2)), QColor(255, 0, 0));
    // A grey first row shows that each row cuts out its own box, not the same one for all.
    const QImage grey = app->face_list()->thumbnails()[0]->pixmap().toImage();
    EXPECT_EQ(QColor(grey.pixel(grey.width() / 2, grey.height() / 2)), QColor(128, 128, 128));
}

}  // namespace
}  // namespace gizlova::testing
