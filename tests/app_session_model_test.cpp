// The window's session says once what each operation changed, and the window's face list,
// count and canvas follow whoever made the change.

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <functional>
#include <string>
#include <vector>

#include "app/session_model.h"
#include "support/editing_fixture.h"

namespace gizlova::testing {
namespace {

using C = SessionModel;

// cv::Mat takes rows before columns, so the height goes first.
cv::Mat grey(int w, int h) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(128, 128, 128)); }

// Runs the cases in order on one session, so each starts from what the ones before it left: reset
// needs the photo from load, delete_face(0) the faces set and added before it, and redo the undo
// just above it. Moving or removing a row can change what later rows signal.
TEST(SessionModelTest, EachOperationSignalsOnceWhatItChanged) {
    struct Case {
        std::string name;
        std::function<void(SessionModel&)> op;
        SessionModel::Changes expected;  // no signal at all when empty
    };
    // Two faces, matched by the two flags of the tick case below.
    const FaceList two{{0, 0, 10, 10}, {20, 20, 30, 30}};
    const std::vector<Case> cases{
        {"load", [](SessionModel& s) { s.load(grey(40, 30)); },
         C::Restart | C::Faces | C::Selection | C::Result | C::History},
        {"reset", [](SessionModel& s) { s.reset(); }, C::Restart | C::Faces | C::Selection | C::Result | C::History},
        {"set_faces", [&](SessionModel& s) { s.set_faces(two, {}); }, C::Faces | C::Selection},
        {"tick",
         [](SessionModel& s) {
             s.set_selection({false, true});
         },
         C::Selection},
        {"select_all", [](SessionModel& s) { s.select_all(true); }, C::Selection | C::History},
        {"add_face",
         [](SessionModel& s) {
             s.add_face({1, 1, 9, 9});
         },
         C::Faces | C::Selection | C::History},
        {"delete_face", [](SessionModel& s) { s.delete_face(0); }, C::Faces | C::Selection | C::History},
        {"delete outside the list", [](SessionModel& s) { s.delete_face(7); }, {}},
        {"detected",
         [](SessionModel& s) {
             // The current photo's id lets the faces in; the next row passes a different id and
             // expects no signal.
             s.add_detected_faces(s.photo_id(), {{5, 5, 15, 15}});
         },
         C::Faces | C::Selection | C::History},
        {"detected on another photo", [](SessionModel& s) { s.add_detected_faces(s.photo_id() + 1, {}); }, {}},
        {"apply_style", [](SessionModel& s) { s.apply_style({}); }, C::Result | C::History},
        {"set_result", [](SessionModel& s) { s.set_result(s.original_image().clone()); }, C::Result},
        {"save_state", [](SessionModel& s) { s._save_state(); }, C::History},
        {"undo", [](SessionModel& s) { s.undo(); }, C::Faces | C::Selection | C::Result | C::History},
        {"redo", [](SessionModel& s) { s.redo(); }, C::Faces | C::Selection | C::Result | C::History},
        {"clear_history", [](SessionModel& s) { s.clear_history(); }, C::History},
        {"undo without history", [](SessionModel& s) { s.undo(); }, {}},
        {"start_over", [](SessionModel& s) { s.start_over(); },
         C::Restart | C::Faces | C::Selection | C::Result | C::History},
        {"reset without a photo", [](SessionModel& s) { s.reset(); }, {}},
        {"select_all without faces", [](SessionModel& s) { s.select_all(false); }, {}},
    };
    SessionModel session;
    QSignalSpy spy(&session, &SessionModel::changed);
    for (const Case& c : cases) {
        // Signals of earlier cases would otherwise be counted in this one.
        spy.clear();
        c.op(session);
        if (!c.expected) {
            EXPECT_EQ(spy.count(), 0) << c.name;
            continue;
        }
        // Ends the test when the count is off, since front() on an empty spy is invalid. Below,
        // the outer front() is the signal and the inner one its first argument.
        ASSERT_EQ(spy.count(), 1) << c.name;
        EXPECT_EQ(spy.front().front().value<SessionModel::Changes>(), c.expected) << c.name;
    }
}

class SessionWindowTest : public EditingTest {};

// Changes go straight to the session, not through the window's controls; the list, the count and
// the canvas must still follow.
TEST_F(SessionWindowTest, TheListCountAndOverlayFollowChangesMadeOnTheSession) {
    put_photo(400, 300);
    EXPECT_EQ(face_count(), QString());
    app->session().set_faces({{10, 10, 60, 60}, {100, 10, 160, 60}}, {});  // no refresh asked for
    EXPECT_EQ(row_checkbox_count(), 2);
    EXPECT_EQ(face_count(), QStringLiteral("🎭 2 yüz"));
    // Held by value, so it keeps the picture from before the selection changes for the comparison
    // below.
    const QImage marked = app->widgets().canvas_image;

    app->session().set_selection({false, true});
    EXPECT_FALSE(app->face_list()->checkboxes()[0]->isChecked());
    EXPECT_TRUE(app->face_list()->checkboxes()[1]->isChecked());
    EXPECT_NE(app->widgets().canvas_image, marked);  // the first face's mark is drawn as unticked now

    // set_faces and set_selection record no history, as the table in the first test shows, so this
    // undo must leave both faces in place.
    app->session().undo();  // nothing recorded yet
    app->session()._save_state();
    // The state saved just above holds both faces, and the undo below has to bring the deleted row
    // back.
    app->session().delete_face(0);
    EXPECT_EQ(row_checkbox_count(), 1);
    EXPECT_EQ(face_count(), QStringLiteral("🎭 1 yüz"));
    app->session().undo();
    EXPECT_EQ(row_checkbox_count(), 2);
    EXPECT_EQ(face_count(), QStringLiteral("🎭 2 yüz"));
}

TEST_F(SessionWindowTest, ATickKeepsItsRowAndTheSuggestion) {
    put_photo(400, 300);
    add_faces({{0, 0, 30, 30}, {100, 0, 400, 100}});
    // The pointer identifies the row's widget, so a kept checkbox can be told from a rebuilt one
    // in the same state.
    QCheckBox* const clicked = app->face_list()->checkboxes()[1];
    const QString suggestion = app->widgets().suggestion_label->text();
    QTest::mouseClick(clicked, Qt::LeftButton);
    // Both faces start ticked, so one click on the second row leaves {true, false}.
    EXPECT_EQ(app->session().selected_faces(), (std::vector<bool>{true, false}));
    flush_deletions();
    // Ends the test on a wrong size, as the next check indexes the second row.
    ASSERT_EQ(app->face_list()->checkboxes().size(), 2u);
    EXPECT_EQ(app->face_list()->checkboxes()[1], clicked);  // not rebuilt under the click
    EXPECT_EQ(app->widgets().suggestion_label->text().toStdString(), suggestion.toStdString());
}

TEST_F(SessionWindowTest, ALoadAndAResetLeaveTheSuggestionAndEmptyTheCount) {
    put_photo(400, 300);
    add_faces({{0, 0, 30, 30}});
    const QString suggestion = app->widgets().suggestion_label->text();
    // If the label still showed its placeholder, the comparisons after the reset and the load
    // would not prove that a suggestion survives them.
    ASSERT_NE(suggestion, QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
    ASSERT_EQ(face_count(), QStringLiteral("🎭 1 yüz"));
    app->reset_image();
    EXPECT_EQ(face_count(), QString());
    EXPECT_EQ(row_checkbox_count(), 0);
    EXPECT_EQ(app->widgets().suggestion_label->text().toStdString(), suggestion.toStdString());
    // The reset emptied the count, so a face is added again to give the load something to clear.
    add_faces({{0, 0, 30, 30}});
    put_photo(200, 100);
    EXPECT_EQ(face_count(), QString());
    EXPECT_EQ(app->widgets().suggestion_label->text().toStdString(), suggestion.toStdString());
}

}  // namespace
}  // namespace gizlova::testing
