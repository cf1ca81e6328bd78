/*
 * Checks that an edited picture can be kept as its differences from the photo and rebuilt from
 * them. Each test makes a small photo, changes a copy of it, passes both to store_result, and
 * hands the outcome to restore_result or looks at what was kept. Restoring takes the same photo
 * that storing took, unless the result was kept whole. Unusable input shows up as a null pointer
 * when storing and as an empty picture when restoring.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "history/snapshot.h"

namespace gizlova {
namespace {

cv::Mat gradient(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 255 / w, y * 255 / h, 128);
    return m;
}

cv::Mat noise(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG(3).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Changed regions of several shapes, on the tile grid and across it, at the edges of a photo
// whose size is no multiple of the tile: each comes back pixel for pixel.
TEST(Snapshot, ResultComesBackPixelForPixel) {
    const cv::Mat photo = noise(203, 117);
    const cv::Rect regions[] = {{0, 0, 1, 1},     {31, 31, 2, 2},   {150, 90, 53, 27},
                                {10, 40, 180, 5}, {64, 0, 32, 117}, {0, 0, 203, 117}};
    for (const cv::Rect& region : regions) {
        SCOPED_TRACE(::testing::Message() << region);
        cv::Mat result = photo.clone();
        cv::GaussianBlur(result(region), result(region), cv::Size(5, 5), 3);
        // The three channels shift by different amounts, so a mix-up of channels on the way back
        // would show too; values saturate at 255.
        result(region) += cv::Scalar(1, 2, 3);
        const auto stored = store_result(photo, result);
        ASSERT_NE(stored, nullptr);
        const cv::Mat back = restore_result(photo, *stored);
        ASSERT_EQ(back.size(), result.size());
        EXPECT_EQ(cv::norm(back, result, cv::NORM_INF), 0);
        EXPECT_NE(back.data, photo.data);
    }
}

TEST(Snapshot, KeepsOnlyWhatDiffersFromThePhoto) {
    const cv::Mat photo = noise(640, 480);
    EXPECT_TRUE(store_result(photo, photo.clone())->patches.empty());
    cv::Mat result = photo.clone();
    result(cv::Rect(100, 100, 40, 40)).setTo(cv::Scalar(0, 0, 0));
    const auto stored = store_result(photo, result);
    // Counts pixels of whole tiles, not changed pixels: the square spans 100 to 139 on both axes
    // and crosses one tile border on each.
    int covered = 0;
    for (const auto& patch : stored->patches) covered += patch.area.area();
    EXPECT_EQ(covered, 4 * kSnapshotTile * kSnapshotTile);  // the 2 × 2 tiles the square at (100, 100) touches
    EXPECT_LT(stored->bytes(), std::size_t(covered) * 3);
}

TEST(Snapshot, AResultOfAnotherSizeIsKeptWhole) {
    const cv::Mat result = gradient(50, 30);
    const auto stored = store_result(gradient(60, 30), result);
    ASSERT_TRUE(stored->whole);
    EXPECT_EQ(cv::norm(restore_result(cv::Mat(), *stored), result, cv::NORM_INF), 0);
    const auto without_photo = store_result(cv::Mat(), result);
    EXPECT_EQ(cv::norm(restore_result(cv::Mat(), *without_photo), result, cv::NORM_INF), 0);
}

TEST(Snapshot, EmptyAndBrokenData) {
    EXPECT_EQ(store_result(gradient(8, 8), cv::Mat()), nullptr);
    const cv::Mat photo = gradient(64, 64);
    cv::Mat result = photo.clone();
    result.at<cv::Vec3b>(5, 5) = cv::Vec3b(1, 2, 3);
    StoredResult broken = *store_result(photo, result);
    ASSERT_EQ(broken.patches.size(), 1u);
    // Twenty bytes hold the 8-byte PNG signature but cut into the 25-byte header chunk, so the
    // patch cannot be decoded.
    broken.patches[0].png.resize(20);
    EXPECT_TRUE(restore_result(photo, broken).empty());
    EXPECT_TRUE(restore_result(gradient(32, 32), *store_result(photo, result)).empty()) << "another photo";
}

TEST(Snapshot, SameImageMeansSameBuffer) {
    const cv::Mat a = gradient(8, 8);
    const cv::Mat shared = a;  // another header on the same pixels
    EXPECT_TRUE(is_same_image(a, shared));
    EXPECT_FALSE(is_same_image(a, a.clone()));
    EXPECT_FALSE(is_same_image(cv::Mat(), cv::Mat()));
    // This part starts at the same first pixel as the whole, so comparing data pointers alone
    // would wrongly call them the same image.
    EXPECT_FALSE(is_same_image(a, a(cv::Rect(0, 0, 4, 4))));
}

}  // namespace
}  // namespace gizlova
