// The thorough scan at camera sizes: hand-checked photos enlarged (and reduced) to long sides up
// to 8000 px keep the faces the scan finds at their own size, and a close portrait's face is
// found at every size. The large sizes run in the plain suite only.

#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/detection_scoring.h"
#include "detection/pipeline.h"
#include "detection/thorough.h"
#include "support/app_fixture.h"
#include "support/sanitizers.h"
#include "support/test_portrait.h"

namespace gizlova {
namespace {

const std::string kSource = GIZLOVA_SOURCE_DIR;

class ScaleLadder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        detectors_.face_detector =
            std::make_shared<BlazeFaceDetector>(kSource + "/resources/blaze_face_short_range.tflite");
    }
    static void TearDownTestSuite() { detectors_ = {}; }
    static FaceList detect(const cv::Mat& rgb) { return detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough); }
    static DetectorSet detectors_;
};
DetectorSet ScaleLadder::detectors_;

// A close portrait, upright as phones take them: the test portrait cut to 112 px around its
// 48 px face and carried on below by its mirror image to 400 px, so that the face spans 43% of
// the photo's width and 12% of its height (too little for the whole-photo pass at any size).
cv::Mat close_portrait() {
    cv::Mat portrait;
    cv::copyMakeBorder(testing::astronaut_rgb()(cv::Rect(56, 0, 112, 256)), portrait, 0, 144, 0, 0, cv::BORDER_REFLECT);
    return portrait;
}
const FaceBox kPortraitFace{32, 41, 80, 89};

TEST_F(ScaleLadder, ACloseFaceIsFoundAtEverySize) {
    const cv::Mat portrait = close_portrait();
    const FaceList native = detect(portrait);
    ASSERT_FALSE(native.empty());
    ASSERT_GT(_box_iou(native.front(), kPortraitFace), 0.5);
    // At 8000 px (2240 x 8000) the face is 960 px wide, twice the largest fixed tile side; the
    // sanitizer builds stop at 1200 px.
    std::vector<int> sides = {600, 1200};
    if (!testing_build::kSanitized) sides.insert(sides.end(), {2400, 4000, 6000, 8000});
    for (const int side : sides) {
        SCOPED_TRACE("long side " + std::to_string(side));
        const ScaledPhoto scaled = scale_to_long_side(portrait, side);
        const LadderMatch m = match_scaled({native.front()}, detect(scaled.rgb), scaled.scale, 24);
        EXPECT_EQ(m.native, 1);
        EXPECT_EQ(m.kept, 1);
    }
}

// Each row: a hand-checked photo at a long side, and how many of the faces the scan finds on it
// at its own size may be lost there: a twentieth up to 4000 px, a tenth up to 8000 px.
TEST_F(ScaleLadder, GroupPhotosKeepTheirFacesAtCameraSizes) {
    GIZLOVA_PLAIN_SUITE_ONLY("photos of up to 43 megapixels");
    GIZLOVA_REQUIRE_SHARED();
    const std::string folder = testing::shared_path("faces");
    const auto refs = read_reference_boxes(folder + "/boxes.csv");
    struct Row {
        const char* file;
        int long_side;
    };
    const Row rows[] = {
        {"wider_val_12_Group_Group_12_Group_Group_12_10.jpg", 700},
        {"wider_val_12_Group_Group_12_Group_Group_12_10.jpg", 3000},
        {"wider_val_12_Group_Group_12_Group_Group_12_10.jpg", 4000},
        {"wider_val_12_Group_Group_12_Group_Group_12_10.jpg", 6000},
        {"wider_val_12_Group_Group_12_Group_Group_12_10.jpg", 8000},
        {"voc_2008_002079.jpg", 6000},
    };
    std::map<std::string, std::pair<cv::Mat, FaceList>> native;  // the photo and its faces on hand boxes
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " at " + std::to_string(row.long_side));
        auto& [rgb, faces] = native[row.file];
        if (rgb.empty()) {
            cv::cvtColor(cv::imread(folder + "/" + row.file), rgb, cv::COLOR_BGR2RGB);
            ASSERT_FALSE(rgb.empty());
            faces = detections_on_faces(refs.at(row.file), detect(rgb));
            ASSERT_GE(faces.size(), 5u);
        }
        const ScaledPhoto scaled = scale_to_long_side(rgb, row.long_side);
        const LadderMatch m = match_scaled(faces, detect(scaled.rgb), scaled.scale, 24);
        ASSERT_GE(m.native, 5);
        const double may_lose = row.long_side <= 4000 ? 0.05 : 0.10;
        EXPECT_GE(m.kept, m.native - static_cast<int>(std::ceil(may_lose * m.native))) << m.kept << " of " << m.native;
    }
}

}  // namespace
}  // namespace gizlova
