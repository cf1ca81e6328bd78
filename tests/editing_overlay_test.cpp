#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "editing/overlay.h"

namespace gizlova {
namespace {

const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kLightRed(255, 107, 107);
const cv::Vec3b kBlack(0, 0, 0);

cv::Mat grey(int w, int h) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(128, 128, 128)); }
cv::Vec3b at(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

// Non-grey pixels: where anything was drawn.
cv::Mat marks_mask(const cv::Mat& drawn) {
    cv::Mat mask;
    cv::inRange(drawn, cv::Scalar(128, 128, 128), cv::Scalar(128, 128, 128), mask);
    return ~mask;
}

TEST(Overlay, SelectedFaceWorkedExample) {
    // Margin 15 on (100, 100, 200, 180): region (85, 88, 215, 192); rings inscribed in
    // (80, 83, 220, 197) to (77, 80, 223, 200); tag (80, 63)-(115, 83), text from (85, 65).
    const cv::Mat photo = grey(400, 300);
    const cv::Mat out = draw_selection_overlay(photo, {{100, 100, 200, 180}}, {true}, 0.15);
    ASSERT_EQ(out.size(), photo.size());

    const auto marks = overlay_marks({{100, 100, 200, 180}}, {true}, 0.15, 400, 300);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_DOUBLE_EQ(marks[0].region.x1, 85);
    EXPECT_DOUBLE_EQ(marks[0].region.y1, 88);
    EXPECT_DOUBLE_EQ(marks[0].region.x2, 215);
    EXPECT_DOUBLE_EQ(marks[0].region.y2, 192);
    EXPECT_EQ(marks[0].label, "#1");

    // The ring is four pixels thick, 5 to 8 pixels outside the region, on both axes.
    const int cy = 140, cx = 150;
    for (int x : {77, 78, 79, 80, 220, 221, 222, 223}) EXPECT_EQ(at(out, x, cy), kGreen) << "x " << x;
    for (int x : {76, 81, 219, 224}) EXPECT_NE(at(out, x, cy), kGreen) << "x " << x;
    for (int y : {80, 81, 82, 83, 197, 198, 199, 200}) EXPECT_EQ(at(out, cx, y), kGreen) << "y " << y;
    for (int y : {79, 84, 196, 201}) EXPECT_NE(at(out, cx, y), kGreen) << "y " << y;

    // Tag corners are included; the tag ends there.
    for (auto [x, y] : {std::pair{80, 63}, {115, 63}, {80, 83}, {115, 83}}) EXPECT_EQ(at(out, x, y), kGreen);
    EXPECT_EQ(at(out, 79, 70), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(at(out, 116, 70), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(at(out, 100, 62), cv::Vec3b(128, 128, 128));

    // Black text inside the tag, its top near y 65 and its left edge near x 85.
    int top = 1000, left = 1000, dark = 0;
    for (int y = 63; y <= 83; ++y)
        for (int x = 80; x <= 115; ++x)
            if (at(out, x, y)[1] < 100) {
                ++dark;
                top = std::min(top, y);
                left = std::min(left, x);
            }
    EXPECT_GT(dark, 10);
    EXPECT_NEAR(top, 65, 1);
    EXPECT_NEAR(left, 85, 2);  // the glyph's own side bearing
}

TEST(Overlay, UnselectedFaceUsesItsOwnBoxAndLightRed) {
    const cv::Mat out = draw_selection_overlay(grey(400, 300), {{100, 100, 200, 180}}, {false}, 0.15);
    for (int x : {92, 93, 94, 95}) EXPECT_EQ(at(out, x, 140), kLightRed);
    EXPECT_NE(at(out, 91, 140), kLightRed);
    EXPECT_NE(at(out, 96, 140), kLightRed);
    EXPECT_EQ(at(out, 95, 75), kLightRed);  // tag (95, 75)-(130, 95)
}

TEST(Overlay, TagGoesBelowRegionNearThePhotoTop) {
    // Region top 29 < 30: the tag moves under the region; at 30 it stays above.
    auto marks = overlay_marks({{100, 29, 200, 80}, {300, 30, 350, 80}}, {false, false}, 0, 400, 300);
    EXPECT_DOUBLE_EQ(marks[0].tag_y, 85);
    EXPECT_DOUBLE_EQ(marks[0].tag_x, 95);
    EXPECT_DOUBLE_EQ(marks[1].tag_y, 5);
    const cv::Mat out = draw_selection_overlay(grey(400, 300), {{100, 29, 200, 80}}, {false}, 0);
    EXPECT_EQ(at(out, 95, 85), kLightRed);
    EXPECT_EQ(at(out, 130, 105), kLightRed);
}

TEST(Overlay, MarginZeroSelectedRingMatchesUnselectedShape) {
    const FaceList faces{{60, 70, 160, 190}};
    const cv::Mat sel = draw_selection_overlay(grey(300, 300), faces, {true}, 0);
    const cv::Mat unsel = draw_selection_overlay(grey(300, 300), faces, {false}, 0);
    EXPECT_EQ(cv::countNonZero(marks_mask(sel) != marks_mask(unsel)), 0);
}

TEST(Overlay, LeavesTheOriginalAloneAndClipsAtEdges) {
    const cv::Mat photo = grey(120, 90);
    const cv::Mat before = photo.clone();
    // Faces at every edge, partly off the photo once the ring and the tag are added; a short flag list.
    const FaceList faces{{0, 0, 40, 40}, {90, 60, 120, 90}, {0, 50, 30, 90}};
    const cv::Mat out = draw_selection_overlay(photo, faces, {true, false}, 1.0);
    EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0);
    EXPECT_NE(out.data, photo.data);
    EXPECT_GT(cv::countNonZero(marks_mask(out)), 0);
    EXPECT_TRUE(draw_selection_overlay(cv::Mat(), faces, {}, 0.15).empty());
    // No faces: an untouched copy.
    EXPECT_EQ(cv::norm(draw_selection_overlay(photo, {}, {}, 0.15), photo, cv::NORM_INF), 0);
}

TEST(Overlay, LaterFacesCoverEarlierOnes) {
    // Two faces at the same place: the second one's colour wins.
    const cv::Mat out =
        draw_selection_overlay(grey(400, 300), {{100, 100, 200, 180}, {100, 100, 200, 180}}, {false, true}, 0);
    EXPECT_EQ(at(out, 95, 140), kGreen);
}

TEST(Overlay, ReducedDrawingPutsMarksWhereTheReducedPhotoHasThem) {
    const FaceList faces{{100, 100, 220, 260}, {400, 40, 520, 200}};
    const std::vector<bool> selected{true, false};
    const cv::Mat full = draw_selection_overlay(grey(640, 480), faces, selected, 0.2);
    cv::Mat full_small;
    cv::resize(marks_mask(full), full_small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    cv::dilate(full_small > 0, full_small, cv::Mat(), cv::Point(-1, -1), 1);

    cv::Mat small = grey(160, 120);
    draw_overlay_marks(small, overlay_marks(faces, selected, 0.2, 640, 480), 0.25);
    const cv::Mat small_marks = marks_mask(small);
    EXPECT_GT(cv::countNonZero(small_marks), 100);
    EXPECT_EQ(cv::countNonZero(small_marks & ~full_small), 0);  // nothing drawn where the reduced photo has no mark
}

// Marks drawn in screen units keep their size whatever the photo's size or the zoom: the ring
// is 4 units thick just outside the face, the tag 35 × 20 units above it (or below it when the
// face is near the photo's top), with the number on it.
TEST(Overlay, ScreenUnitsKeepRingsAndTagsReadableAtAnyScale) {
    struct Case {
        int photo_w, photo_h;
        FaceBox face;
        double scale, unit;
        bool tag_below;
    };
    for (const Case& c : {Case{4000, 2250, {1800, 900, 2200, 1400}, 0.2, 1.0, false},
                          Case{4000, 2250, {1800, 900, 2200, 1400}, 0.2, 1.5, false},
                          Case{4000, 2250, {1800, 60, 2200, 560}, 0.2, 1.0, true},
                          Case{400, 300, {150, 100, 230, 200}, 3.0, 1.0, false}}) {
        SCOPED_TRACE(testing::Message() << c.photo_w << " at " << c.scale << " unit " << c.unit);
        const auto marks = overlay_marks({c.face}, {false}, 0, c.photo_w, c.photo_h);
        cv::Mat screen(cvRound(c.photo_h * c.scale), cvRound(c.photo_w * c.scale), CV_8UC3, cv::Scalar(128, 128, 128));
        draw_overlay_marks(screen, marks, c.scale, {}, c.unit);

        // The ring across the face's middle row, left of the face: 4 units thick, 5 to 8 out.
        const int row = cvRound((c.face.y1 + c.face.y2) / 2.0 * c.scale);
        const int face_left = cvRound(c.face.x1 * c.scale);
        int ring = 0, outermost = face_left;
        for (int x = face_left - cvRound(12 * c.unit); x < face_left; ++x) {
            if (at(screen, x, row) == kLightRed) {
                ++ring;
                outermost = std::min(outermost, x);
            }
        }
        EXPECT_NEAR(ring, 4 * c.unit, 1.0);
        EXPECT_NEAR(face_left - outermost, 8 * c.unit, 1.5);

        // The tag: a light-red block 35 × 20 units at the face's left edge less 5 units.
        const int tag_left = cvRound(face_left - 5 * c.unit);
        const int tag_top =
            c.tag_below ? cvRound(c.face.y2 * c.scale + 5 * c.unit) : cvRound(c.face.y1 * c.scale - 25 * c.unit);
        const cv::Rect tag(tag_left, tag_top, cvRound(35 * c.unit), cvRound(20 * c.unit));
        const cv::Mat block = screen(tag);
        int red = 0, dark = 0;
        for (int y = 0; y < block.rows; ++y)
            for (int x = 0; x < block.cols; ++x) {
                red += block.at<cv::Vec3b>(y, x) == kLightRed;
                dark += block.at<cv::Vec3b>(y, x)[1] < 60;
            }
        EXPECT_GT(red, 0.6 * tag.area()) << "the tag's colour fills its block";
        EXPECT_GT(dark, 8 * c.unit * c.unit) << "the number is written on it";
    }
}

TEST(Overlay, ScreenPicturesInBgraAndPartsOfThem) {
    const FaceList faces{{100, 100, 220, 260}, {400, 40, 520, 200}};
    const std::vector<bool> selected{true, false};
    const auto marks = overlay_marks(faces, selected, 0.2, 640, 480);
    for (double scale : {0.5, 2.0}) {
        SCOPED_TRACE(scale);
        const cv::Size size(int(640 * scale), int(480 * scale));
        cv::Mat whole(size, CV_8UC4, cv::Scalar(128, 128, 128, 255));
        draw_overlay_marks(whole, marks, scale);
        // A part drawn on its own is the same part of the whole.
        const cv::Rect part(int(40 * scale), int(30 * scale), int(300 * scale), int(250 * scale));
        cv::Mat piece(part.size(), CV_8UC4, cv::Scalar(128, 128, 128, 255));
        draw_overlay_marks(piece, marks, scale, cv::Point2d(part.x, part.y));
        EXPECT_EQ(cv::norm(piece, whole(part), cv::NORM_INF), 0);
        // Colours in the screen's byte order.
        const int y = int(((faces[1].y1 + faces[1].y2) / 2.0) * scale);
        bool light_red = false;
        for (int x = 0; x < whole.cols; ++x) light_red |= whole.at<cv::Vec4b>(y, x) == cv::Vec4b(107, 107, 255, 255);
        EXPECT_TRUE(light_red);
    }
    // Enlarged, the ring is one band four photo pixels wide: 5 to 8 pixels outside the box.
    cv::Mat big(960, 1280, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    draw_overlay_marks(big, marks, 2.0);
    const int cy = 2 * 120;  // centre row of the second face
    int first = -1, last = -1;
    for (int x = 2 * 380; x < 2 * 400; ++x) {
        if (big.at<cv::Vec4b>(cy, x) == cv::Vec4b(107, 107, 255, 255)) {
            if (first < 0) first = x;
            last = x;
        }
    }
    EXPECT_NEAR(first, 2 * (400 - 8.5), 1.5);
    EXPECT_NEAR(last, 2 * (400 - 4.5), 1.5);
}

}  // namespace
}  // namespace gizlova
