// The photo session without a window: faces and flags, the snapshot rules, undo and redo,
// detection runs' faces and the result. Links the engine only.

#include <gtest/gtest.h>
#include <functional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "editing/photo_session.h"
#include "history/snapshot.h"
#include "imaging/anonymise.h"

namespace gizlova {
namespace {

// cv::Mat takes rows before columns, so h comes first. The default 120 x 90 picture holds every
// kThree box.
cv::Mat grey_photo(int w = 120, int h = 90) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(128, 128, 128)); }

// The fixed seed gives the same pixels for the same size on each run, and the upper bound 256 is
// exclusive, so bytes run from 0 to 255. Tests that blur or pixelate need this noise: on a flat
// grey photo the treated region would look like the untreated one.
cv::Mat noisy_photo(int w, int h) {
    cv::Mat rgb(h, w, CV_8UC3);
    cv::RNG(5).fill(rgb, cv::RNG::UNIFORM, 0, 256);
    return rgb;
}

// Three separate 20 x 20 boxes, 10 pixels apart, so a comparison of lists shows which face was
// kept, dropped or moved.
const FaceList kThree{{10, 10, 30, 30}, {40, 10, 60, 30}, {70, 10, 90, 30}};

// GoogleTest builds a new fixture for each test, so no faces, stacks or results pass from one test
// to the next. Each test starts with a loaded grey photo and no faces.
class Session : public ::testing::Test {
protected:
    void SetUp() override { session.load(grey_photo()); }
    PhotoSession session;
};

TEST_F(Session, LoadingStartsOver) {
    session.set_faces(kThree, {true, false, true});
    // Two saves and one undo leave one entry on each stack, so the checks for empty stacks below
    // have something to catch.
    session._save_state();
    session._save_state();
    session.undo();
    const auto first = session.photo_id();

    const cv::Mat photo = noisy_photo(60, 40);
    session.load(photo);
    EXPECT_NE(session.photo_id(), first);
    // Equal data pointers mean the session keeps the caller's buffer as the original instead of
    // copying it. The result needs a buffer of its own, otherwise writing to it would change the
    // photo too.
    EXPECT_EQ(session.original_image().data, photo.data);
    EXPECT_NE(session.processed_image().data, photo.data) << "the result must not share the photo";
    EXPECT_EQ(cv::norm(session.processed_image(), photo, cv::NORM_INF), 0);
    EXPECT_TRUE(session.face_locations().empty());
    EXPECT_TRUE(session.selected_faces().empty());
    EXPECT_TRUE(session.undo_stack().empty());
    EXPECT_TRUE(session.redo_stack().empty());
}

TEST_F(Session, FlagsStayParallelToFaces) {
    session.set_faces(kThree, {true, false});  // a face without a flag is ticked
    EXPECT_EQ(session.selected_faces(), (std::vector<bool>{true, false, true}));
    // A short list replaces all the flags: the second face, unticked until now, becomes ticked
    // because the new list has no flag for it.
    session.set_selection({false});
    EXPECT_EQ(session.selected_faces(), (std::vector<bool>{false, true, true}));
    session.set_selection({false, false, false, true});  // a flag without a face is dropped
    EXPECT_EQ(session.selected_faces(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(session.undo_stack().empty()) << "ticks take no snapshot";
}

// Every edit records exactly one snapshot of the state before it and empties the redo stack;
// an edit that cannot apply records nothing.
TEST_F(Session, EditsRecordOneSnapshotAndClearRedo) {
    // The records field is both the value the edit must return and whether a snapshot is expected.
    // Edits whose own return value is not a success flag are wrapped to return true.
    struct Case {
        std::string name;
        std::function<bool(PhotoSession&)> edit;
        bool records;
    };
    // The valid indices into kThree are 0 to 2, so -1 and 3 test both sides of the range. The
    // empty detection run still counts as an edit, while photo_id() + 1 cannot match the loaded
    // photo and is refused.
    const Case cases[] = {
        {"add",
         [](PhotoSession& s) {
             s.add_face({1, 1, 9, 9});
             return true;
         },
         true},
        {"delete", [](PhotoSession& s) { return s.delete_face(1); }, true},
        {"delete before the list", [](PhotoSession& s) { return s.delete_face(-1); }, false},
        {"delete after the list", [](PhotoSession& s) { return s.delete_face(3); }, false},
        {"select all", [](PhotoSession& s) { return s.select_all(true); }, true},
        {"deselect all", [](PhotoSession& s) { return s.select_all(false); }, true},
        {"apply",
         [](PhotoSession& s) {
             s.apply_style({Style::Black, 3, 0.15, "#000000"});
             return true;
         },
         true},
        {"reset", [](PhotoSession& s) { return s.reset(); }, true},
        {"detection run", [](PhotoSession& s) { return s.add_detected_faces(s.photo_id(), {}); }, true},
        {"stale detection run",
         [](PhotoSession& s) {
             return s.add_detected_faces(s.photo_id() + 1, {{0, 0, 5, 5}});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading again empties both stacks left by the previous case. The save and undo that
        // follow give no undo steps and one redo step, with faces and flags as just set.
        session.load(grey_photo());
        session.set_faces(kThree, {true, false, true});
        session._save_state();
        session.undo();  // one redo step to lose
        ASSERT_EQ(session.redo_stack().size(), 1u);
        const FaceList faces = session.face_locations();
        const std::vector<bool> flags = session.selected_faces();

        EXPECT_EQ(c.edit(session), c.records);
        if (!c.records) {
            // A refused edit must also leave the redo stack alone, or a mistaken key press would
            // cost the user the steps they could still redo.
            EXPECT_TRUE(session.undo_stack().empty());
            EXPECT_EQ(session.redo_stack().size(), 1u);
            EXPECT_EQ(session.face_locations(), faces);
            continue;
        }
        ASSERT_EQ(session.undo_stack().size(), 1u);
        EXPECT_TRUE(session.redo_stack().empty());
        // The snapshot has to match what was read before the edit, not after it; the undo then
        // proves that the same state is really restored.
        EXPECT_EQ(session.undo_stack().back().face_locations, faces);
        EXPECT_EQ(session.undo_stack().back().selected_faces, flags);
        ASSERT_TRUE(session.undo());
        EXPECT_EQ(session.face_locations(), faces);
        EXPECT_EQ(session.selected_faces(), flags);
    }
}

TEST_F(Session, EditsWithoutFacesOrPhotoDoNothing) {
    EXPECT_FALSE(session.select_all(true));
    EXPECT_FALSE(session.delete_face(0));
    EXPECT_EQ(session.first_selected_or_first(), -1);
    // Unlike the fixture's session, this one has had no photo loaded, so reset has nothing to go
    // back to.
    PhotoSession empty;
    EXPECT_FALSE(empty.reset());
    EXPECT_FALSE(empty.undo());
    EXPECT_FALSE(empty.redo());
    EXPECT_TRUE(session.undo_stack().empty());
}

TEST_F(Session, DeleteKeysFaceIsTheFirstTickedOtherwiseTheFirst) {
    struct Case {
        std::vector<bool> flags;
        int expected;
    };
    // The result is an index into the face list: ticks {false, false, true} give 2, no ticks fall
    // back to 0, and with several ticks the lowest index wins.
    const Case cases[] = {{{false, false, true}, 2}, {{false, false, false}, 0}, {{true, true, true}, 0}};
    for (const Case& c : cases) {
        session.set_faces(kThree, c.flags);
        EXPECT_EQ(session.first_selected_or_first(), c.expected);
    }
}

TEST_F(Session, DeletedFaceComesBackWithItsFlag) {
    session.set_faces(kThree, {true, false, true});
    ASSERT_TRUE(session.delete_face(1));
    EXPECT_EQ(session.face_locations(), (FaceList{kThree[0], kThree[2]}));
    EXPECT_EQ(session.selected_faces(), (std::vector<bool>{true, true}));
    session.set_selection({false, true});  // a tick after the deletion is not kept by the undo
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(session.face_locations(), kThree);
    EXPECT_EQ(session.selected_faces(), (std::vector<bool>{true, false, true}));
    // Undo stores the state it leaves, as it stood at that moment, for redo. That state includes
    // the late tick change, so redo gives {false, true} and not the {true, true} seen right after
    // the deletion.
    ASSERT_TRUE(session.redo());
    EXPECT_EQ(session.selected_faces(), (std::vector<bool>{false, true}));
}

TEST_F(Session, KeepsTheTwentyNewestSnapshots) {
    session.add_face({10, 10, 30, 30});
    // With the add above this makes 22 edits, whose snapshots hold 0 to 21 faces. The two oldest,
    // with 0 and 1 faces, are dropped, so twenty undos end at the snapshot with 2 faces and the
    // next one is refused.
    for (int k = 1; k <= 21; ++k) session.add_face({k, 40, k + 20, 60});
    EXPECT_EQ(session.undo_stack().size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(session.undo());
    EXPECT_EQ(session.face_locations().size(), 2u);
    EXPECT_FALSE(session.undo());
    // Undo and redo move entries between the stacks without losing any: five redos give 5 undo and
    // 15 redo steps, still 20 together.
    for (int i = 0; i < 5; ++i) session.redo();
    EXPECT_EQ(session.undo_stack().size() + session.redo_stack().size(), 20u);
}

TEST_F(Session, DetectionRunAddsOnlyNewFacesTicked) {
    session.set_faces({{0, 0, 10, 10}}, {false});
    // The figures are intersection over union: 10 x 6 inside 10 x 10 gives 60 / 100. A box is a
    // duplicate above 0.5, not at it. The third box overlaps the listed face by just 0.4, so it is
    // caught only because the run is also compared with boxes it has already added; the order of
    // the boxes matters here.
    const FaceList run{
        {0, 0, 10, 6},  // 0.6 with the listed face: a duplicate
        {0, 0, 10, 5},  // exactly 0.5: new
        {0, 0, 10, 4},  // 0.8 with the box just added: a duplicate of it
        {50, 50, 60, 60},  // elsewhere: new
    };
    ASSERT_TRUE(session.add_detected_faces(session.photo_id(), run));
    EXPECT_EQ(session.face_locations(), (FaceList{{0, 0, 10, 10}, {0, 0, 10, 5}, {50, 50, 60, 60}}));
    // The listed face keeps its unticked flag although the run found it again; the two added faces
    // arrive ticked.
    EXPECT_EQ(session.selected_faces(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(session.undo_stack().size(), 1u);

    // The same faces found again add nothing, but the run is still one undo step.
    ASSERT_TRUE(session.add_detected_faces(session.photo_id(), run));
    EXPECT_EQ(session.face_locations().size(), 3u);
    EXPECT_EQ(session.undo_stack().size(), 2u);
}

TEST_F(Session, DetectionRunOfAnotherPhotoIsDiscarded) {
    // The id belongs to a load, not to the pixels, so a run started before a load can be told
    // apart even if the same picture is loaded again.
    const auto old_photo = session.photo_id();
    session.load(session.original_image().clone());  // same pixels, another photo
    EXPECT_FALSE(session.add_detected_faces(old_photo, {{1, 1, 20, 20}}));
    EXPECT_TRUE(session.face_locations().empty());
    EXPECT_TRUE(session.undo_stack().empty());
    EXPECT_TRUE(session.add_detected_faces(session.photo_id(), {{1, 1, 20, 20}}));
    EXPECT_EQ(session.face_locations().size(), 1u);
}

TEST_F(Session, ApplyAnonymisesTheSelectedFacesOfThePhotoAsLoaded) {
    const cv::Mat photo = noisy_photo(200, 120);
    session.load(photo);
    // The session shares the buffer of photo, so a stray write would change both alike. This
    // separate copy is the reference that would reveal it.
    const cv::Mat untouched = photo.clone();
    session.set_faces({{10, 10, 50, 50}, {60, 10, 100, 50}, {120, 40, 180, 100}}, {true, false, true});
    const AnonymiseSettings settings{Style::Pixelate, 4, 0.1, "#000000"};
    // The return value is the number of faces treated, here the two ticked out of three.
    EXPECT_EQ(session.apply_style(settings), 2);

    cv::Mat expected = untouched.clone();
    anonymise_faces(expected, session.selected_face_boxes(), settings);
    EXPECT_EQ(cv::norm(session.processed_image(), expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(session.original_image(), untouched, cv::NORM_INF), 0) << "the photo as loaded changed";
    EXPECT_GT(cv::norm(session.processed_image(), untouched, cv::NORM_INF), 0);

    // A second apply starts from the photo again, not from the previous result.
    session.set_selection({false, true, false});
    // Just the middle face may differ from the photo now; the first and third, treated by the
    // earlier apply, must be clear again.
    EXPECT_EQ(session.apply_style(settings), 1);
    expected = untouched.clone();
    anonymise_faces(expected, {{60, 10, 100, 50}}, settings);
    EXPECT_EQ(cv::norm(session.processed_image(), expected, cv::NORM_INF), 0);
}

// What saving would publish in the clear: ticked faces the result as it stands has not treated,
// followed through the edits that change the result.
TEST_F(Session, UntreatedTickedFacesFollowTheResult) {
    session.set_faces(kThree, {true, false, true});
    EXPECT_EQ(session.untreated_selected_count(), 2);
    // Both ticked faces are treated and the count falls to 0. Ticking the middle one as well then
    // leaves 1, since the result still covers the other two only.
    session.apply_style({});
    EXPECT_EQ(session.untreated_selected_count(), 0);
    session.set_selection({true, true, true});
    EXPECT_EQ(session.untreated_selected_count(), 1) << "ticked after the result was made";
    // The snapshot from before the apply brings back its own flags and its own record of treated
    // faces: two ticked, none treated. Redo returns to three ticked and two treated.
    session.undo();
    EXPECT_EQ(session.untreated_selected_count(), 2) << "the result before the apply treated nothing";
    session.redo();
    EXPECT_EQ(session.untreated_selected_count(), 1);
    // An added face arrives ticked and the current result does not cover it, so the count goes
    // from 1 to 2.
    session.add_face({95, 40, 115, 60});
    EXPECT_EQ(session.untreated_selected_count(), 2);
    session.reset();
    EXPECT_TRUE(session.treated_faces().empty());
    session.set_faces(kThree, {true, true, true});
    // A result made elsewhere comes with the list of faces it treated: one of the three ticked
    // faces is named, which leaves 2.
    session.set_result(session.original_image().clone(), {kThree[1]});
    EXPECT_EQ(session.untreated_selected_count(), 2);
    session.load(grey_photo());
    EXPECT_TRUE(session.treated_faces().empty());
}

TEST_F(Session, ResetKeepsThePhotoAndDropsFacesAndResult) {
    // An empty flag list ticks all three faces, so the apply has something to treat and reset has
    // a changed result to drop.
    session.set_faces(kThree, {});
    session.apply_style({Style::Black, 3, 0.15, "#000000"});
    ASSERT_TRUE(session.reset());
    EXPECT_TRUE(session.face_locations().empty());
    EXPECT_TRUE(session.selected_faces().empty());
    EXPECT_EQ(cv::norm(session.processed_image(), session.original_image(), cv::NORM_INF), 0);
    EXPECT_NE(session.processed_image().data, session.original_image().data);
    ASSERT_TRUE(session.undo());
    EXPECT_EQ(session.face_locations(), kThree);
}

// An encoding made elsewhere serves the next snapshot while its image is still the result; one
// for a result since replaced is ignored, and the snapshot encodes the result itself.
TEST_F(Session, AnEncodingMadeElsewhereServesTheNextSnapshotOfItsResultOnly) {
    const auto marker = std::make_shared<const StoredResult>();  // recognisable by its address
    EXPECT_FALSE(session.snapshot_encoding_ready());
    // The image passed along tells which result the encoding belongs to; it is accepted here
    // because it is the current one.
    session.adopt_snapshot_encoding(session.processed_image(), marker);
    EXPECT_TRUE(session.snapshot_encoding_ready());
    session._save_state();
    EXPECT_EQ(session.undo_stack().back().processed_image_data, marker);
    // The counter covers encodings the session made itself, so it stays 0 while the adopted one is
    // used and reaches 1 below when the session has to encode.
    EXPECT_EQ(session.snapshot_encodings(), 0);

    // Copying a cv::Mat shares its pixels and keeps them allocated, so the new result cannot land
    // at the old one's address and be mistaken for it.
    const cv::Mat old_result = session.processed_image();
    session.set_result(noisy_photo(120, 90));
    session.adopt_snapshot_encoding(old_result, marker);  // arrives after the result was replaced
    EXPECT_FALSE(session.snapshot_encoding_ready());
    session._save_state();
    ASSERT_NE(session.undo_stack().back().processed_image_data, nullptr);
    EXPECT_NE(session.undo_stack().back().processed_image_data, marker);
    EXPECT_EQ(session.snapshot_encodings(), 1);
}

// The history keeps results exactly: undo and redo, back and forth, restore the recorded pixels,
// and a snapshot holds only what differs from the photo.
TEST_F(Session, ResultComesBackExactly) {
    session.load(noisy_photo(300, 200));
    session.set_faces({{40, 30, 120, 110}, {200, 60, 260, 150}}, {true, true});
    session.apply_style({Style::Gaussian, 30, 0.15, "#000000"});
    const cv::Mat applied = session.processed_image().clone();
    ASSERT_GT(cv::norm(applied, session.original_image(), cv::NORM_INF), 0);
    session._save_state();
    const StoredResult& stored = *session.undo_stack().back().processed_image_data;
    EXPECT_FALSE(stored.whole);
    // The whole picture takes 300 x 200 x 3 = 180,000 bytes, so the limit is 90,000. The two boxes
    // cover 6,400 + 5,400 pixels, or 35,400 bytes uncompressed, which leaves room for a margin
    // around them.
    EXPECT_LT(stored.bytes(), applied.total() * applied.elemSize() / 2) << "more than the treated regions were kept";

    session.undo();  // the state just recorded: the applied result
    EXPECT_EQ(cv::norm(session.processed_image(), applied, cv::NORM_INF), 0);
    session.undo();  // before the apply: the photo
    EXPECT_EQ(cv::norm(session.processed_image(), session.original_image(), cv::NORM_INF), 0);
    // Going back and forth would let a lossy encoding drift; each round ends at the photo again,
    // and the redo after the loop must still give the exact applied pixels.
    for (int i = 0; i < 3; ++i) {
        session.redo();
        session.undo();
    }
    session.redo();
    EXPECT_EQ(cv::norm(session.processed_image(), applied, cv::NORM_INF), 0);
    EXPECT_NE(session.processed_image().data, session.original_image().data);
}

TEST_F(Session, SnapshotWithoutResultRestoresTheLoadedPhoto) {
    session.set_result(cv::Mat());
    session._save_state();
    EXPECT_EQ(session.undo_stack().back().processed_image_data, nullptr);
    // A plainly different result, so that the undo has to bring the photo's pixels back rather
    // than find them already there.
    session.set_result(cv::Mat(90, 120, CV_8UC3, cv::Scalar(1, 2, 3)));
    session.undo();
    ASSERT_FALSE(session.processed_image().empty());
    EXPECT_EQ(cv::norm(session.processed_image(), session.original_image(), cv::NORM_INF), 0);
    EXPECT_NE(session.processed_image().data, session.original_image().data);  // an independent copy
}

}  // namespace
}  // namespace gizlova
