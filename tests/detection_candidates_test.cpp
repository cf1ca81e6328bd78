// Places to check: the thorough scan reports what it scored just under its threshold as
// candidates beside the faces, never as faces, and leaves the faces as they are without them.

#include <opencv2/imgproc.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/pipeline.h"
#include "detection/thorough.h"
#include "support/app_fixture.h"
#include "support/blazeface_suite.h"
#include "support/test_portrait.h"

namespace gizlova {
namespace {

const std::string kSource = GIZLOVA_SOURCE_DIR;
using testing::astronaut_rgb;

// The portrait's face, as the scan boxes it on the sharp photo.
constexpr FaceBox kPortraitFace{88, 37, 139, 88};

// The portrait blurred so much that the network scores its face just under the thorough
// threshold (about 0.62; at sigma 2.8 it is still a face, at 0.71).
cv::Mat blurred_portrait() {
    cv::Mat blurred;
    cv::GaussianBlur(astronaut_rgb(), blurred, cv::Size(0, 0), 3.4);
    return blurred;
}

using Candidates = gizlova::testing::BlazeFaceSuite;

// The best overlap of a box with any of the boxes (0 when there is none).
double best_iou(const std::vector<ScoredFace>& faces, const FaceBox& box, const ScoredFace** best = nullptr) {
    double top = 0.0;
    for (const ScoredFace& f : faces) {
        const double iou = _box_iou(f.box, box);
        if (iou > top) {
            top = iou;
            if (best) *best = &f;
        }
    }
    return top;
}

TEST_F(Candidates, AFaceJustUnderTheThresholdIsACandidateNotAFace) {
    struct Case {
        const char* name;
        cv::Mat photo;
        bool face;  // found as a face
        bool candidate;  // marked as a place to check
    };
    const Case cases[] = {
        {"sharp", astronaut_rgb(), true, false},
        {"blurred", blurred_portrait(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DetectionResult found = detect_faces_with_candidates(detectors_, c.photo, DetectionMethod::Thorough);
        EXPECT_EQ(best_iou(found.faces, kPortraitFace) >= 0.5, c.face);
        const ScoredFace* candidate = nullptr;
        EXPECT_EQ(best_iou(found.candidates, kPortraitFace, &candidate) >= 0.5, c.candidate);
        if (c.candidate && candidate) {
            ASSERT_TRUE(candidate->score);
            EXPECT_GE(*candidate->score, kThoroughCandidateScore);
            EXPECT_LT(*candidate->score, kThoroughMinScore);
        }
        // Callers that ignore candidates get the faces they always got, in the same order.
        EXPECT_EQ(boxes_of(found.faces), detect_faces_sync(detectors_, c.photo, DetectionMethod::Thorough));
        // No candidate lies on a face, and there are few enough to look at each.
        for (const ScoredFace& k : found.candidates)
            for (const ScoredFace& f : found.faces) EXPECT_FALSE(candidate_covers(k.box, f.box));
        EXPECT_LE(found.candidates.size(), std::max<std::size_t>(kThoroughMaxCandidates, found.faces.size()));
    }
    // The single-pass methods give no candidates.
    EXPECT_TRUE(
        detect_faces_with_candidates(detectors_, blurred_portrait(), DetectionMethod::MediaPipe).candidates.empty());
}

TEST_F(Candidates, TheFacesAreTheSameWhetherCandidatesAreAskedForOrNot) {
    GIZLOVA_REQUIRE_SHARED();
    const cv::Mat group = cv::imread(testing::shared_path("faces/wider_val_17_Ceremony_Ceremony_17_171.jpg"));
    ASSERT_FALSE(group.empty());
    cv::Mat rgb;
    cv::cvtColor(group, rgb, cv::COLOR_BGR2RGB);
    ThoroughDetector scan(*detectors_.face_detector);
    const auto same = [](const std::vector<ScoredFaceBox>& a, const std::vector<ScoredFaceBox>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].box.x1 != b[i].box.x1 || a[i].box.y1 != b[i].box.y1 || a[i].box.x2 != b[i].box.x2 ||
                a[i].box.y2 != b[i].box.y2 || a[i].score != b[i].score)
                return false;
        return true;
    };
    std::vector<ScoredFaceBox> candidates;
    const std::vector<ScoredFaceBox> with = scan.detect(rgb, {}, {}, nullptr, &candidates);
    const std::vector<ScoredFaceBox> without = scan.detect(rgb);
    EXPECT_TRUE(same(with, without));
    EXPECT_FALSE(candidates.empty()) << "the crowd has places to check";
    for (std::size_t i = 1; i < candidates.size(); ++i) EXPECT_GE(candidates[i - 1].score, candidates[i].score);
}

TEST(CandidateCovers, ACandidateOnAFaceOrInsideItIsNoPlaceToCheck) {
    struct Case {
        FaceBox candidate;
        bool covered;
    };
    const FaceBox face{100, 100, 200, 200};
    const Case cases[] = {
        {{100, 100, 200, 200}, true},  // the same box
        {{120, 110, 220, 210}, true},  // overlap 0.53
        {{130, 130, 170, 170}, true},  // inside the face (an eye, a mouth)
        {{60, 60, 260, 260}, true},  // the face inside it
        {{180, 100, 280, 200}, false},  // a neighbour touching the face's side
        {{200, 100, 300, 200}, false},  // sharing an edge only
        {{400, 400, 450, 450}, false},  // elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate.x1);
        EXPECT_EQ(candidate_covers(c.candidate, face), c.covered);
    }
}

}  // namespace
}  // namespace gizlova
