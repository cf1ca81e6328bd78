/*
 * Checks JPEG history snapshots: size, RGB channel order and quality must survive an encode and
 * decode, empty or broken data must give empty results, and two images count as the same only when
 * they share their pixels. The pictures are generated in memory, so nothing here touches files or
 * shared state.
 */
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "history/snapshot.h"

namespace gizlova {
namespace {

// Red follows x and green follows y, both rounded down: with w = 64, x = 63 gives 63 * 255 / 64 =
// 251.
cv::Mat gradient(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 255 / w, y * 255 / h, 128);
    return m;
}

TEST(Snapshot, JpegRoundTripKeepsSizeAndColourOrder) {
    cv::Mat rgb(48, 64, CV_8UC3, cv::Scalar(220, 30, 40));  // red in RGB order
    const auto bytes = encode_snapshot_jpeg(rgb);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);  // a JPEG stream
    const cv::Mat back = decode_snapshot_jpeg(bytes);
    ASSERT_EQ(back.size(), rgb.size());
    ASSERT_EQ(back.type(), CV_8UC3);
    const cv::Vec3b px = back.at<cv::Vec3b>(24, 32);
    EXPECT_NEAR(px[0], 220, 4);
    EXPECT_NEAR(px[1], 30, 4);
    EXPECT_NEAR(px[2], 40, 4);
}

TEST(Snapshot, QualityIsEightyFiveWithItsLosses) {
    const cv::Mat rgb = gradient(200, 120);
    const auto bytes = encode_snapshot_jpeg(rgb);
    std::vector<unsigned char> q85, q95;
    cv::Mat bgr;
    // imencode takes BGR, so the reference streams need this swap before their sizes can be
    // compared with the snapshot's.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::imencode(".jpg", bgr, q85, {cv::IMWRITE_JPEG_QUALITY, 85});
    cv::imencode(".jpg", bgr, q95, {cv::IMWRITE_JPEG_QUALITY, 95});
    EXPECT_EQ(bytes.size(), q85.size());
    EXPECT_LT(bytes.size(), q95.size());
    const cv::Mat back = decode_snapshot_jpeg(bytes);
    EXPECT_LT(cv::norm(back, rgb, cv::NORM_INF), 40);
}

TEST(Snapshot, EmptyAndBrokenData) {
    EXPECT_TRUE(encode_snapshot_jpeg(cv::Mat()).empty());
    EXPECT_TRUE(decode_snapshot_jpeg({}).empty());
    EXPECT_TRUE(decode_snapshot_jpeg({0x00, 0x01, 0x02, 0x03}).empty());
    auto truncated = encode_snapshot_jpeg(gradient(64, 64));
    truncated.resize(20);
    EXPECT_TRUE(decode_snapshot_jpeg(truncated).empty());
}

TEST(Snapshot, SameImageMeansSameBuffer) {
    const cv::Mat a = gradient(8, 8);
    const cv::Mat shared = a;  // another header on the same pixels
    EXPECT_TRUE(is_same_image(a, shared));
    EXPECT_FALSE(is_same_image(a, a.clone()));
    EXPECT_FALSE(is_same_image(cv::Mat(), cv::Mat()));
    // The crop starts at the same first pixel as a, so an equal data pointer alone must not count
    // as the same image.
    EXPECT_FALSE(is_same_image(a, a(cv::Rect(0, 0, 4, 4))));
}

}  // namespace
}  // namespace gizlova
