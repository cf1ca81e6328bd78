// The review model: the edits, the reviewed count and unsaved mark, the photos that need a
// look first, and saving and resuming a review.

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "batch/review_model.h"

namespace gizlova {
namespace {

namespace fs = std::filesystem;

ReviewFace detected(FaceBox box, std::optional<double> score, FaceSource source = FaceSource::MediaPipe) {
    return {box, source, score, true};
}

FacesFile batch(DetectionMethod method = DetectionMethod::MediaPipe) {
    FacesFile file;
    file.method = method;
    file.photos = {
        {"clear.jpg", 1000, 800, false, {detected({100, 100, 200, 220}, 0.95)}},
        {"empty.jpg", 1000, 800, false, {}},
        {"small.jpg", 1000, 800, false, {detected({10, 10, 39, 40}, 0.95)}},
        {"doubtful.jpg", 1000, 800, false, {detected({100, 100, 200, 220}, 0.45)}},
        {"fine.jpg", 1000, 800, false, {detected({100, 100, 130, 130}, 0.51)}},
    };
    return file;
}

TEST(ReviewModel, PhotosThatNeedALookComeFirstWithTheirReasons) {
    const ReviewModel model(batch(), "faces.json");
    EXPECT_EQ(model.look_reasons(0), kLookNone);
    EXPECT_EQ(model.look_reasons(1), kLookNoFace);
    EXPECT_EQ(model.look_reasons(2), kLookSmallFace);  // 29 px of 1000 is under 3%
    EXPECT_EQ(model.look_reasons(3), kLookNearThreshold);  // 0.45 against 0.4
    EXPECT_EQ(model.look_reasons(4), kLookNone);  // 30 px, 0.51: neither small nor doubtful
    EXPECT_EQ(model.review_order(), (std::vector<int>{1, 2, 3, 0, 4}));

    // The thorough scan keeps faces from 0.7 on; a cascade face in a hybrid run is one the
    // network missed; a drawn face is never in doubt.
    FacesFile other = batch(DetectionMethod::Hybrid);
    other.photos[0].faces = {detected({100, 100, 200, 220}, 0.75, FaceSource::Thorough)};
    other.photos[4].faces = {detected({100, 100, 200, 220}, std::nullopt, FaceSource::Haar),
                             detected({0, 0, 5, 5}, std::nullopt, FaceSource::Manual)};
    const ReviewModel hybrid(other, "faces.json");
    EXPECT_EQ(hybrid.look_reasons(0), kLookNearThreshold);
    EXPECT_EQ(hybrid.look_reasons(4), kLookSingleDetector);
    FacesFile haar_only = batch(DetectionMethod::OpenCvHaar);
    haar_only.photos[0].faces = {detected({100, 100, 200, 220}, std::nullopt, FaceSource::Haar)};
    EXPECT_EQ(ReviewModel(haar_only, "f.json").look_reasons(0), kLookNone);
}

TEST(ReviewModel, EditsChangeTheFacesAndMarkTheReviewUnsaved) {
    ReviewModel model(batch(), "faces.json");
    EXPECT_FALSE(model.dirty());
    model.set_treat(0, 0, true);  // no change
    model.set_reviewed(0, false);
    EXPECT_FALSE(model.dirty());

    model.toggle(0, 0);
    EXPECT_FALSE(model.photo(0).faces[0].treat);
    EXPECT_TRUE(model.dirty());
    model.toggle(0, 0);
    EXPECT_TRUE(model.photo(0).faces[0].treat);

    // A drawn face is clamped to the photo and ticked; one wholly outside is not added.
    EXPECT_EQ(model.add_face(1, {-20, 700, 50, 900}), 0);
    EXPECT_EQ(model.photo(1).faces[0], (ReviewFace{{0, 700, 50, 800}, FaceSource::Manual, std::nullopt, true}));
    EXPECT_EQ(model.add_face(1, {1000, 0, 1100, 50}), -1);
    EXPECT_EQ(model.look_reasons(1), kLookNone);

    // The face under the pointer is the smallest one there, whichever came first.
    EXPECT_EQ(model.add_face(0, {120, 120, 140, 140}), 1);
    EXPECT_EQ(model.add_face(0, {50, 50, 300, 300}), 2);
    EXPECT_EQ(model.face_at(0, 130, 130), 1);
    EXPECT_EQ(model.face_at(0, 110, 110), 0);
    EXPECT_EQ(model.face_at(0, 250, 250), 2);
    EXPECT_EQ(model.face_at(0, 300, 150), -1);  // right edge excluded
    model.remove_face(0, 0);
    ASSERT_EQ(model.photo(0).faces.size(), 2u);
    EXPECT_EQ(model.photo(0).faces[0].box, (FaceBox{120, 120, 140, 140}));
    EXPECT_THROW(model.remove_face(0, 5), std::out_of_range);

    model.set_reviewed(2, true);
    model.set_reviewed(4, true);
    EXPECT_EQ(model.reviewed_count(), 2);
}

TEST(ReviewModel, ASavedReviewResumesAsItWasLeft) {
    const fs::path dir = fs::temp_directory_path() / ("gizlova_review_" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    FacesFile file = batch();
    file.photos[0].path = "../photos/clear.jpg";
    ReviewModel model(file, (dir / "sub/faces.json").string());
    model.toggle(0, 0);
    model.add_face(1, {5, 5, 50, 50});
    model.set_reviewed(1, true);
    model.save((dir / "sub/faces.json").string());
    EXPECT_FALSE(model.dirty());

    const ReviewModel resumed = ReviewModel::load((dir / "sub/faces.json").string());
    EXPECT_EQ(resumed.file().photos, model.file().photos);
    EXPECT_EQ(resumed.reviewed_count(), 1);
    EXPECT_EQ(resumed.photo_path(0), (dir / "photos/clear.jpg").string());
    EXPECT_FALSE(resumed.dirty());

    // Saved into another folder, a relative path still leads to the same photo.
    ReviewModel moved = resumed;
    moved.save((dir / "faces.json").string());
    EXPECT_EQ(moved.photo(0).path, "photos/clear.jpg");
    EXPECT_EQ(ReviewModel::load((dir / "faces.json").string()).photo_path(0), (dir / "photos/clear.jpg").string());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace gizlova
