// Thorough detection: the tile grid, the merge across tiles, progress and cancel, and its
// recall and precision on the hand-checked group photos of ../shared/faces.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/detection_scoring.h"
#include "detection/pipeline.h"
#include "detection/thorough.h"
#include "support/app_fixture.h"
#include "support/blazeface_suite.h"
#include "support/error_kind.h"
#include "support/sanitizers.h"
#include "support/test_portrait.h"

namespace gizlova {
namespace {

const std::string kSource = GIZLOVA_SOURCE_DIR;

using testing::astronaut_rgb;

TEST(TileStarts, SpreadEvenlyAndEndAtTheEdge) {
    struct Case {
        int length, tile, max_step, align;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {100, 128, 96, 1, {0}},  // shorter than a tile
        {128, 128, 96, 1, {0}},  // exactly one tile
        {129, 128, 96, 1, {0, 1}},  // one pixel more needs a second tile
        {320, 128, 96, 1, {0, 96, 192}},  // whole steps
        {321, 128, 96, 1, {0, 64, 129, 193}},  // one more step, spread evenly
        {256, 128, 64, 1, {0, 64, 128}},
        {352, 128, 96, 16, {0, 80, 144, 224}},  // spread evenly on multiples of 16
        {321, 128, 96, 16, {0, 64, 129, 193}},  // a span off the grid: as without
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(tile_starts(c.length, c.tile, c.max_step, c.align), c.expected);
    }
    for (int length = 129; length < 2000; length += 37) {
        for (int step : {64, 96}) {
            const std::vector<int> s = tile_starts(length, 128, step);
            ASSERT_GE(s.size(), 2u);
            EXPECT_EQ(s.front(), 0);
            EXPECT_EQ(s.back() + 128, length);
            for (std::size_t i = 1; i < s.size(); ++i) {
                EXPECT_LE(s[i] - s[i - 1], step) << length;
                EXPECT_GT(s[i], s[i - 1]) << length;
            }
            // No tile more than needed.
            const int steps = static_cast<int>(s.size()) - 1;
            EXPECT_LT((steps - 1) * step, length - 128) << length;
            // On the grid of the shared layers, with no more tiles.
            const int on_grid = 128 + (length - 128 + 15) / 16 * 16;
            const std::vector<int> a = tile_starts(on_grid, 128, step, 16);
            EXPECT_EQ(a.back() + 128, on_grid);
            EXPECT_LE(a.size(), tile_starts(on_grid, 128, step).size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i] % 16, 0) << on_grid;
                if (i > 0) {
                    EXPECT_LE(a[i] - a[i - 1], step) << on_grid;
                }
            }
        }
    }
}

// About 3,500 network passes for a 12-megapixel photo, which only a pyramid of the
// full-resolution photo gives (the 1024-pixel working copy would need a tenth of that); the
// levels for its large faces add about 200 of them.
TEST(ThoroughPlan, LevelsAndInferenceCounts) {
    const auto count = [](cv::Size photo) {
        int n = 0;
        for (const PyramidLevel& l : thorough_plan(photo)) n += l.tiles();
        return n;
    };
    const std::vector<PyramidLevel> plan = thorough_plan(cv::Size(4000, 3000));
    const std::vector<int> sides = {120, 170, 240, 340, 480, 680, 960, 1360, 1920, 2720, 3840, 5430, 7680};
    ASSERT_EQ(plan.size(), sides.size() + 1);
    for (std::size_t i = 0; i < sides.size(); ++i) {
        EXPECT_EQ(plan[i].tile_side, sides[i]);
        EXPECT_EQ(plan[i].size, cv::Size(cvRound(4000 * 128.0 / sides[i]), cvRound(3000 * 128.0 / sides[i])));
        // The larger levels are made from the last fixed one, the others from the photo.
        EXPECT_EQ(plan[i].source, i < kThoroughTileSides.size() ? -1 : static_cast<int>(kThoroughTileSides.size()) - 1);
    }
    EXPECT_EQ(plan.back().tile_side, 0);
    EXPECT_EQ(plan.back().tiles(), 1);
    EXPECT_NEAR(count(cv::Size(4000, 3000)), 3560, 100);  // with the edge padding
    EXPECT_EQ(count(cv::Size(1024, 683)), 226);
    EXPECT_EQ(count(cv::Size(40, 30)), 6);  // one tile per level, no level beyond the fixed ones
    EXPECT_TRUE(thorough_plan(cv::Size(0, 10)).empty());
}

// Every face from 24 px to the photo's shorter side meets a level at which it spans a fifth to
// kThoroughLargestFaceShare of a tile, with no level beyond the one that holds the largest.
TEST(ThoroughPlan, SomeLevelFitsEveryFaceSizeUpToTheShortSide) {
    for (const cv::Size photo : {cv::Size(300, 200), cv::Size(1024, 683), cv::Size(4000, 3000), cv::Size(2641, 6000),
                                 cv::Size(8000, 6000), cv::Size(20000, 12500), cv::Size(40000, 64)}) {
        SCOPED_TRACE(std::to_string(photo.width) + " x " + std::to_string(photo.height));
        const std::vector<int> sides = thorough_tile_sides(photo);
        ASSERT_GE(sides.size(), kThoroughTileSides.size());
        EXPECT_TRUE(std::equal(kThoroughTileSides.begin(), kThoroughTileSides.end(), sides.begin()));
        const int shorter = std::min(photo.width, photo.height);
        for (int face = 24; face <= shorter; face = face * 9 / 8 + 1) {
            const bool fits = std::any_of(sides.begin(), sides.end(), [&](int side) {
                return face >= side / 5.0 && face <= side * kThoroughLargestFaceShare;
            });
            EXPECT_TRUE(fits) << face << " px";
        }
        EXPECT_GE(sides.back() * kThoroughLargestFaceShare, std::min(shorter, kThoroughTileSides.back()));
        if (sides.size() > kThoroughTileSides.size()) {
            EXPECT_LT(sides[sides.size() - 2] * kThoroughLargestFaceShare, shorter);
        }
        for (std::size_t i = 1; i < sides.size(); ++i)
            EXPECT_NEAR(sides[i] / double(sides[i - 1]), std::sqrt(2.0), 0.03);
        const std::vector<PyramidLevel> plan = thorough_plan(photo);
        ASSERT_EQ(plan.size(), sides.size() + 1);
        for (std::size_t i = 0; i < sides.size(); ++i) EXPECT_EQ(plan[i].tile_side, sides[i]);
    }
}

TEST(MergeAcrossTiles, GroupsJoinTheFirstOverlappingKeptBoxAndAverageByScore) {
    const std::vector<FloatFace> boxes = {
        {{6, 0, 26, 20}, 0.8f},  // overlaps both kept boxes by 0.54: joins the first
        {{100, 100, 120, 120}, 0.75f},  // a face of its own
        {{12, 0, 32, 20}, 0.85f},  // overlaps the best box by 0.25 only: kept
        {{0, 0, 20, 20}, 0.9f},  // best score: kept first
    };
    const std::vector<FloatFace> merged = merge_across_tiles(boxes, 0.3f);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_FLOAT_EQ(merged[0].score, 0.9f);
    EXPECT_NEAR(merged[0].box.x1, (0 * 0.9 + 6 * 0.8) / 1.7, 1e-4);
    EXPECT_NEAR(merged[0].box.x2, (20 * 0.9 + 26 * 0.8) / 1.7, 1e-4);
    EXPECT_FLOAT_EQ(merged[0].box.y2, 20.0f);
    EXPECT_FLOAT_EQ(merged[1].score, 0.85f);
    EXPECT_FLOAT_EQ(merged[1].box.x1, 12.0f);
    EXPECT_FLOAT_EQ(merged[2].box.x1, 100.0f);
    EXPECT_TRUE(merge_across_tiles({}).empty());
}

TEST(HeadGrowth, UpByAFifthAndDownALittleOfTheHeight) {
    const FloatFace g = grown_to_head({{100, 100, 200, 150}, 0.9f});
    EXPECT_FLOAT_EQ(g.box.x1, 100.0f);
    EXPECT_FLOAT_EQ(g.box.x2, 200.0f);
    EXPECT_FLOAT_EQ(g.box.y1, 90.0f);
    EXPECT_FLOAT_EQ(g.box.y2, 151.5f);
    EXPECT_FLOAT_EQ(g.score, 0.9f);
    // Taken back to the network's box, to the pixel.
    EXPECT_EQ(network_box({100, 80, 200, 203}), (FaceBox{100, 100, 200, 200}));
    EXPECT_EQ(network_box({7, 3, 70, 69}), (FaceBox{7, 14, 70, 67}));
}

TEST(ThoroughHint, ThreeFacesOrANarrowFace) {
    struct Case {
        FaceList faces;
        int width;
        bool hint;
    };
    const Case cases[] = {
        {{}, 1000, false},
        {{{0, 0, 100, 100}, {200, 0, 300, 100}}, 1000, false},
        {{{0, 0, 100, 100}, {200, 0, 300, 100}, {400, 0, 500, 100}}, 1000, true},
        {{{0, 0, 30, 30}}, 1000, false},  // exactly 3%
        {{{0, 0, 29, 30}}, 1000, true},
        {{{0, 0, 29, 30}}, 966, false},  // 3.0% of 966 is 28.98
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.faces.size()) + " faces, width " + std::to_string(c.width));
        EXPECT_EQ(suggests_thorough_detection(c.faces, c.width), c.hint);
    }
}

using Thorough = gizlova::testing::BlazeFaceSuite;

TEST_F(Thorough, FindsThePortraitWithScoresAndLeavesTheDefaultDetectorAlone) {
    const cv::Mat rgb = astronaut_rgb();
    const std::vector<FaceDetection> before = detectors_.face_detector->detect(rgb);
    const std::vector<ScoredFace> faces = detect_faces_scored(detectors_, rgb, DetectionMethod::Thorough);
    ASSERT_GE(faces.size(), 1u);
    EXPECT_GT(_box_iou(faces[0].box, {88, 41, 136, 89}), 0.5);
    for (const ScoredFace& f : faces) {
        ASSERT_TRUE(f.score.has_value());
        EXPECT_GE(*f.score, kThoroughMinScore);
        EXPECT_GE(f.box.x1, 0);
        EXPECT_GE(f.box.y1, 0);
        EXPECT_LE(f.box.x2, rgb.cols);
        EXPECT_LE(f.box.y2, rgb.rows);
    }
    EXPECT_FLOAT_EQ(detectors_.face_detector->min_score(), 0.4f);
    const std::vector<FaceDetection> after = detectors_.face_detector->detect(rgb);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].box.x1, before[0].box.x1);
    EXPECT_EQ(after[0].box.width(), before[0].box.width());

    FaceList boxes;
    for (const ScoredFace& f : faces) boxes.push_back(f.box);
    EXPECT_EQ(detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough), boxes);
    // Without the network there is nothing to run: an error, never "no face".
    EXPECT_EQ(testing::error_kind_of([&] { detect_faces_sync({}, rgb, DetectionMethod::Thorough); }),
              ErrorKind::Unsupported);
}

// A face cut by the photo's edge (103 px wide, 30 px of it cut off) in a photo too wide for the
// whole-photo pass to see it: the tiled levels are padded, so some tile holds the face with
// room around it, as the network expects.
TEST_F(Thorough, FindsAFaceCutByThePhotosEdge) {
    cv::Mat big;
    cv::resize(astronaut_rgb(), big, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);  // face about (174, 74)-(277, 177)
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "cut on the left" : "cut on the right");
        cv::Mat rgb(big.rows, 2000, CV_8UC3, cv::Scalar(128, 128, 128));
        const cv::Rect keep = left ? cv::Rect(204, 0, big.cols - 204, big.rows) : cv::Rect(0, 0, 247, big.rows);
        const int at = left ? 0 : rgb.cols - keep.width;
        big(keep).copyTo(rgb(cv::Rect(at, 0, keep.width, keep.height)));
        const FaceBox visible = left ? FaceBox{0, 74, 73, 177} : FaceBox{at + 174, 74, rgb.cols, 177};
        double best = 0;
        for (const FaceBox& b : detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough))
            best = std::max(best, _box_iou(b, visible));
        EXPECT_GT(best, 0.6);
    }
}

// Photos a side of 32,767 px and more wide (OpenCV's warps stop below that) are scanned whole.
TEST_F(Thorough, VeryWidePhotosAreScannedWithoutError) {
    if (testing_build::kThreadSanitizer)
        GTEST_SKIP() << "too slow under ThreadSanitizer; the plain and address sanitizer suites run it";
    // AddressSanitizer takes the width at OpenCV's limit only; the plain suite takes all three.
    const std::vector<int> widths =
        testing_build::kAddressSanitizer ? std::vector<int>{32767} : std::vector<int>{32766, 32767, 40000};
    for (const int width : widths) {
        SCOPED_TRACE(width);
        const cv::Mat rgb(64, width, CV_8UC3, cv::Scalar(90, 120, 200));
        EXPECT_NO_THROW(detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough));
    }
}

// Photos smaller than a tile, and long thin ones, are cut without reading outside the picture.
TEST_F(Thorough, SmallAndThinPhotos) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(60, 40), cv::Size(2000, 30), cv::Size(30, 900)}) {
        const cv::Mat rgb(size, CV_8UC3, cv::Scalar(90, 120, 200));
        for (const FaceBox& b : detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough)) {
            EXPECT_GE(b.x1, 0);
            EXPECT_LE(b.x2, size.width);
            EXPECT_LE(b.y2, size.height);
        }
    }
}

// The command-line programs keep the scan's memory from photo to photo: no face or candidate
// changes, whatever the sizes that follow each other, on one worker or on several.
TEST_F(Thorough, KeptMemoryGivesTheSameFacesPhotoAfterPhoto) {
    if (testing_build::kThreadSanitizer)
        GTEST_SKIP() << "slow under ThreadSanitizer; the plain and address sanitizer suites run it";
    const auto listed = [](const std::vector<ScoredFaceBox>& boxes) {
        std::vector<std::array<float, 5>> out;
        for (const ScoredFaceBox& b : boxes)
            out.push_back({float(b.box.x1), float(b.box.y1), float(b.box.x2), float(b.box.y2), b.score});
        return out;
    };
    ThoroughDetector fresh(*detectors_.face_detector), kept(*detectors_.face_detector);
    kept.keep_buffers(true);
    const int threads = cv::getNumThreads();
    for (const cv::Size size : {cv::Size(1024, 683), cv::Size(500, 700), cv::Size(1300, 900)}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        cv::Mat rgb;
        cv::resize(astronaut_rgb(), rgb, size);
        std::vector<ScoredFaceBox> fresh_candidates, kept_candidates, one_candidates;
        const auto alone = listed(fresh.detect(rgb, {}, {}, nullptr, &fresh_candidates));
        EXPECT_EQ(listed(kept.detect(rgb, {}, {}, nullptr, &kept_candidates)), alone);
        EXPECT_EQ(listed(kept_candidates), listed(fresh_candidates));
        cv::setNumThreads(1);
        EXPECT_EQ(listed(kept.detect(rgb, {}, {}, nullptr, &one_candidates)), alone);
        cv::setNumThreads(threads);
        EXPECT_EQ(listed(one_candidates), listed(fresh_candidates));
        EXPECT_FALSE(alone.empty());
    }
}

TEST_F(Thorough, ProgressRisesToOneAndCancelStopsBetweenTiles) {
    cv::Mat rgb;
    cv::resize(astronaut_rgb(), rgb, cv::Size(1024, 683));
    std::vector<double> seen;
    std::mutex m;
    const auto record = [&](const Progress& p) {
        const std::lock_guard<std::mutex> lock(m);
        seen.push_back(p.fraction());
    };
    const FaceList full = detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough, {}, record);
    ASSERT_GE(seen.size(), 10u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_GT(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    for (double f : seen) EXPECT_NEAR(f * 100, std::round(f * 100), 1e-9) << f;  // whole percent
    EXPECT_FALSE(full.empty());

    // Cancelled at the first report: the run stops without finishing its tiles. On two
    // workers, as on the machines the bound below is for: each worker finishes the block it
    // holds, so on many cores the share done after a cancel grows with their number.
    // Under ThreadSanitizer the loops run inline (one worker) and stay so; OpenCV reports its
    // pool's size there all the same, so the build is asked, not the count.
    const int threads = cv::getNumThreads();
    const bool fewer = !testing_build::kThreadSanitizer && threads > 2;
    if (fewer) cv::setNumThreads(2);
    const CancelToken cancel;
    seen.clear();
    const FaceList cancelled =
        detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough, cancel, [&](const Progress& p) {
            record(p);
            cancel.cancel();
        });
    EXPECT_TRUE(cancelled.empty());
    ASSERT_FALSE(seen.empty());
    if (fewer) cv::setNumThreads(threads);
    EXPECT_LT(seen.back(), 0.5);  // two workers may each finish the batch they hold

    // Cancelled before it starts: nothing is reported.
    seen.clear();
    EXPECT_TRUE(detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough, cancel, record).empty());
    EXPECT_TRUE(seen.empty());
}

// The recall and precision the method was tuned for, on faces of 24 px and up. Slow under
// ThreadSanitizer (OpenCV's loops run inline there), so that build leaves it out.
TEST_F(Thorough, RecallAndPrecisionOnTheGroupPhotos) {
    GIZLOVA_PLAIN_SUITE_ONLY("an accuracy sweep over every group photo");
    GIZLOVA_REQUIRE_SHARED();
    const std::string folder = testing::shared_path("faces");
    const auto refs = read_reference_boxes(folder + "/boxes.csv");
    ASSERT_GE(refs.size(), 10u);
    DetectionScore score;
    for (const auto& [file, boxes] : refs) {
        const cv::Mat bgr = cv::imread(folder + "/" + file, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << file;
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        FaceList found;
        for (const FaceBox& b : detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough))
            found.push_back(network_box(b));
        score_detections(boxes, found, 24, score);
    }
    ASSERT_GT(score.cared, 100);
    EXPECT_GE(score.recall(), 0.62) << score.hits << " of " << score.cared;
    EXPECT_GE(score.precision(), 0.9) << score.false_alarms << " false alarms";
    RecordProperty("recall", std::to_string(score.recall()));
    RecordProperty("precision", std::to_string(score.precision()));
}

// People box a face from the hairline to the chin (the WIDER-style boxes of the hand-checked
// photos); the scan's faces reach as far, so that the margin and the privacy floor apply to the
// whole face: for nine faces in ten the box holds nearly all of the hand box.
TEST_F(Thorough, FacesReachAsFarAsAPersonBoxesThem) {
    GIZLOVA_PLAIN_SUITE_ONLY("a sweep over the group photos");
    GIZLOVA_REQUIRE_SHARED();
    const std::string folder = testing::shared_path("faces");
    std::vector<double> inside;  // share of each hand box inside the detection on it
    for (const auto& [file, boxes] : read_reference_boxes(folder + "/boxes.csv")) {
        // dlib's and FDDB's boxes follow other rules (brows to chin; an ellipse's bounds).
        if (file.rfind("voc_", 0) == 0 || file.rfind("fddb_", 0) == 0) continue;
        const cv::Mat bgr = cv::imread(folder + "/" + file, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << file;
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        const FaceList found = detect_faces_sync(detectors_, rgb, DetectionMethod::Thorough);
        for (const FaceBox& hand : boxes) {
            if (std::min(hand.width(), hand.height()) < 24) continue;
            const FaceBox* best = nullptr;
            for (const FaceBox& d : found)
                if (_box_iou(hand, d) > 0.3 && (!best || _box_iou(hand, d) > _box_iou(hand, *best))) best = &d;
            if (!best) continue;
            const int w = std::min(hand.x2, best->x2) - std::max(hand.x1, best->x1);
            const int h = std::min(hand.y2, best->y2) - std::max(hand.y1, best->y1);
            inside.push_back(static_cast<double>(w) * h / (static_cast<double>(hand.width()) * hand.height()));
        }
    }
    ASSERT_GE(inside.size(), 50u);
    std::sort(inside.begin(), inside.end());
    const double median = inside[inside.size() / 2], tenth = inside[inside.size() / 10];
    EXPECT_GE(median, 0.95);
    EXPECT_GE(tenth, 0.85);
    RecordProperty("median_inside", std::to_string(median));
    RecordProperty("tenth_inside", std::to_string(tenth));
    std::printf("hand boxes inside the detection: median %.3f, tenth %.3f, of %zu\n", median, tenth, inside.size());
}

// The scoring the quality figures rest on: best overlaps matched first, each face and each
// detection once, small faces neither hits nor misses nor false alarms.
TEST(DetectionScoring, MatchesOnceAndIgnoresSmallFaces) {
    const FaceList refs = {{0, 0, 40, 40}, {100, 0, 140, 40}, {200, 0, 210, 10}};
    const FaceList dets = {
        {2, 2, 42, 42},  // hit on the first face
        {0, 0, 38, 38},  // better overlap with the first face: it takes the match
        {200, 0, 211, 10},  // on the small face: ignored
        {300, 300, 340, 340}  // false alarm
    };
    DetectionScore s;
    score_detections(refs, dets, 24, s);
    EXPECT_EQ(s.cared, 2);
    EXPECT_EQ(s.hits, 1);
    EXPECT_EQ(s.false_alarms, 2);
    EXPECT_EQ(s.detections, 3);
    EXPECT_DOUBLE_EQ(s.recall(), 0.5);
    EXPECT_DOUBLE_EQ(s.precision(), 1.0 / 3);
    EXPECT_TRUE(read_reference_boxes("/nonexistent/boxes.csv").empty());
}

}  // namespace
}  // namespace gizlova
