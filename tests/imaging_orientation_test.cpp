// Photos stored sideways with an orientation tag (as phones save them) load upright: the same
// size, pixels and faces as the upright original.

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detection/blazeface/blazeface.h"
#include "detection/pipeline.h"
#include "imaging/image_io.h"
#include "imaging/orientation.h"
#include "support/exif_fixture.h"

namespace gizlova {
namespace {

using Bytes = std::vector<unsigned char>;
const std::string kSource = GIZLOVA_SOURCE_DIR;

Bytes encode(const std::string& ext, const cv::Mat& bgr, std::vector<int> params = {}) {
    Bytes out;
    EXPECT_TRUE(cv::imencode(ext, bgr, out, params));
    return out;
}

// The stored pixels of a photo whose tag says how to turn them upright.
cv::Mat stored_for(const cv::Mat& upright, int orientation) {
    cv::Mat out;
    // Each case is the inverse of the turn the tag asks for, so 6, shown by a clockwise turn, is
    // stored anticlockwise. The 256 x 200 upright picture is stored as 200 x 256 for 6 and 8 and
    // keeps its size for 3.
    switch (orientation) {
        case 3: cv::rotate(upright, out, cv::ROTATE_180); break;
        case 6: cv::rotate(upright, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;  // shown turned clockwise
        case 8: cv::rotate(upright, out, cv::ROTATE_90_CLOCKWISE); break;
        default: out = upright.clone();
    }
    return out;
}

// Loads the face model and both cascades from disk once and shares them among the fixture's tests,
// which compare a turned photo with the upright one by size, pixels and detected faces.
class Orientation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        detectors_.face_detector =
            std::make_shared<BlazeFaceDetector>(kSource + "/resources/blaze_face_short_range.tflite");
        detectors_.face_cascade =
            std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_frontalface_default.xml");
        detectors_.profile_cascade =
            std::make_shared<cv::CascadeClassifier>(opencv_cascade_dir() + "/haarcascade_profileface.xml");
    }
    // Releases the detectors when the suite ends instead of leaving them to static destruction at
    // program exit.
    static void TearDownTestSuite() { detectors_ = {}; }
    static DetectorSet detectors_;

    // Not square, so a photo left sideways shows in its size.
    static cv::Mat upright_bgr() {
        return cv::imread(kSource + "/tests/data/astronaut_256.jpg")(cv::Rect(0, 0, 256, 200)).clone();
    }

    // Size is checked first because absdiff throws on unequal sizes. The tolerance bounds the mean
    // difference of channel 0, in levels. A failed ASSERT leaves only this helper, so the caller's
    // loop goes on to its next orientation.
    static void expect_same_photo(const cv::Mat& got, const cv::Mat& upright, double tolerance) {
        ASSERT_EQ(got.size(), upright.size());
        cv::Mat diff;
        cv::absdiff(got, upright, diff);
        EXPECT_LE(cv::mean(diff)[0], tolerance);
        const FaceList expected = detect_faces_sync(detectors_, upright, DetectionMethod::Hybrid);
        const FaceList found = detect_faces_sync(detectors_, got, DetectionMethod::Hybrid);
        // Without a face in the upright picture the comparison below would pass on nothing.
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(found.size(), expected.size());
        // Faces are paired by index, so both pictures must also give them in the same order.
        for (std::size_t i = 0; i < found.size(); ++i) EXPECT_GT(_box_iou(found[i], expected[i]), 0.8) << "face " << i;
    }
};
DetectorSet Orientation::detectors_;

TEST_F(Orientation, JpegStoredSidewaysLoadsUpright) {
    // The reference goes through JPEG as well, so it carries coding loss too. The stored copy is
    // compressed after turning, which loses slightly different detail, hence a tolerance of 2.0
    // instead of zero.
    const cv::Mat upright = decode_photo_rgb(encode(".jpg", upright_bgr(), {cv::IMWRITE_JPEG_QUALITY, 100}));
    for (const int orientation : {3, 6, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const Bytes stored = encode(".jpg", stored_for(upright_bgr(), orientation), {cv::IMWRITE_JPEG_QUALITY, 100});
        const Bytes tagged = testing::with_orientation_exif(stored, orientation);
        ASSERT_EQ(photo_orientation(tagged), orientation);
        expect_same_photo(decode_photo_rgb(tagged), upright, 2.0);
    }
}

TEST_F(Orientation, PngAndWebpWithAnExifChunkLoadUpright) {
    cv::Mat upright;
    cv::cvtColor(upright_bgr(), upright, cv::COLOR_BGR2RGB);
    for (const int orientation : {3, 6, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const cv::Mat stored = stored_for(upright_bgr(), orientation);
        const Bytes png = testing::with_orientation_exif_png(encode(".png", stored), orientation);
        ASSERT_EQ(photo_orientation(png), orientation);
        expect_same_photo(decode_photo_rgb(png), upright, 0.0);
        if (!cv::haveImageWriter(".webp")) continue;
        // A quality above 100 selects lossless WebP, which the zero tolerance needs. The size
        // handed over is that of the stored pixels, 200 x 256 for 6 and 8.
        const Bytes webp = testing::with_orientation_exif_webp(encode(".webp", stored, {cv::IMWRITE_WEBP_QUALITY, 101}),
                                                               stored.cols, stored.rows, orientation);
        ASSERT_EQ(photo_orientation(webp), orientation);
        expect_same_photo(decode_photo_rgb(webp), upright, 0.0);
    }
}

TEST(OrientationTag, TiffIsTurnedOnceOnly) {
    // OpenCV's TIFF reader applies the file's own orientation field; nothing turns it again.
    QImage sideways(30, 10, QImage::Format_RGB888);
    sideways.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.canWrite()) GTEST_SKIP() << "Qt's TIFF plugin is not installed";
    // The writer records the turn as a tag and leaves the 30 x 10 pixels alone; the read-back with
    // automatic turning off confirms it.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(sideways));
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    reader.setAutoTransform(false);
    ASSERT_EQ(reader.read().size(), QSize(30, 10)) << "stored sideways with the tag";
    const cv::Mat rgb = decode_photo_rgb(Bytes(data.begin(), data.end()));
    // One quarter turn gives 10 x 30; none, or two, would give 30 x 10.
    EXPECT_EQ(rgb.size(), cv::Size(10, 30));
}

TEST(OrientationTag, EveryValueTurnsTheStoredPixels) {
    // 2 x 3 pixels numbered in stored order; what each orientation shows, row by row.
    const cv::Mat stored = (cv::Mat_<unsigned char>(2, 3) << 1, 2, 3, 4, 5, 6);
    // For 6, a clockwise turn, the left column read upwards becomes the first row: 4, 1. Values 5
    // to 8 swap the sides, and 9, outside the tag's range, is expected to change nothing.
    const struct {
        int orientation;
        cv::Mat shown;
    } cases[] = {
        {1, (cv::Mat_<unsigned char>(2, 3) << 1, 2, 3, 4, 5, 6)},
        {2, (cv::Mat_<unsigned char>(2, 3) << 3, 2, 1, 6, 5, 4)},
        {3, (cv::Mat_<unsigned char>(2, 3) << 6, 5, 4, 3, 2, 1)},
        {4, (cv::Mat_<unsigned char>(2, 3) << 4, 5, 6, 1, 2, 3)},
        {5, (cv::Mat_<unsigned char>(3, 2) << 1, 4, 2, 5, 3, 6)},
        {6, (cv::Mat_<unsigned char>(3, 2) << 4, 1, 5, 2, 6, 3)},
        {7, (cv::Mat_<unsigned char>(3, 2) << 6, 3, 5, 2, 4, 1)},
        {8, (cv::Mat_<unsigned char>(3, 2) << 3, 6, 2, 5, 1, 4)},
        {9, (cv::Mat_<unsigned char>(2, 3) << 1, 2, 3, 4, 5, 6)},
    };
    for (const auto& c : cases) {
        const cv::Mat shown = apply_orientation(stored, c.orientation);
        ASSERT_EQ(shown.size(), c.shown.size()) << c.orientation;
        EXPECT_EQ(cv::norm(shown, c.shown, cv::NORM_INF), 0) << c.orientation;
    }
    // Damaged or foreign blocks read as "as stored".
    Bytes block = testing::exif_orientation_block(6);
    EXPECT_EQ(exif_block_orientation(block.data(), block.size()), 6);
    // The last six bytes stay out of the loop: TIFF keeps a 16-bit value in the first two of its
    // four bytes and puts a four-byte link after the last entry, so a cut there can still leave
    // the value whole.
    for (std::size_t cut = 0; cut < block.size() - 6; ++cut)
        EXPECT_EQ(exif_block_orientation(block.data(), cut), 1) << cut;
    // Bytes 4 to 7 hold the first directory's offset, so this value points at least 200 bytes in,
    // whatever the byte order.
    block[7] = 200;  // first directory past the end
    EXPECT_EQ(exif_block_orientation(block.data(), block.size()), 1);
}

TEST(OrientationTag, EveryValueInEveryContainerAndByteOrder) {
    const cv::Mat pixels(12, 16, CV_8UC3, cv::Scalar(40, 90, 160));
    const Bytes jpeg = encode(".jpg", pixels), png = encode(".png", pixels);
    const bool webp_ok = cv::haveImageWriter(".webp");
    const Bytes webp = webp_ok ? encode(".webp", pixels) : Bytes{};
    for (const bool little_endian : {false, true}) {
        for (int value = 1; value <= 8; ++value) {
            SCOPED_TRACE(std::string(little_endian ? "II" : "MM") + " orientation " + std::to_string(value));
            EXPECT_EQ(photo_orientation(testing::with_orientation_exif(jpeg, value, little_endian)), value);
            EXPECT_EQ(photo_orientation(testing::with_orientation_exif_png(png, value, little_endian)), value);
            if (webp_ok) {
                EXPECT_EQ(photo_orientation(testing::with_orientation_exif_webp(webp, 16, 12, value, little_endian)),
                          value);
            }
        }
    }
}

// Standalone markers (TEM, restarts) carry no length. A walker that reads one anyway lands inside
// the comment that follows, on a planted APP1 whose length is too short for its "Exif" lead-in.
TEST(OrientationTag, StandaloneMarkersAndShortExifSegmentsReadAsStored) {
    const Bytes jpeg = encode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(128, 128, 128)));
    for (const unsigned char standalone : {0x01, 0xD0, 0xD7}) {
        // The length counts its own two bytes, so 2 to 7 leave 0 to 5 bytes of payload, short of
        // the six that "Exif" and its two NULs take. Subtracting six unchecked would go below
        // zero.
        for (unsigned app1_length = 2; app1_length <= 7; ++app1_length) {
            SCOPED_TRACE("marker " + std::to_string(standalone) + ", APP1 length " + std::to_string(app1_length));
            // Start marker, the standalone marker twice, then a comment of the greatest length,
            // 65535. That length includes its own two bytes, hence the body of 65533.
            Bytes b = {0xFF, 0xD8, 0xFF, standalone, 0xFF, standalone, 0xFF, 0xFE, 0xFF, 0xFF};
            Bytes comment(0xFFFF - 2, 0);
            // Where a walker that took the first standalone marker's next two bytes as a length lands.
            const std::size_t landing = 4 + ((std::size_t(0xFF) << 8) | standalone) - b.size();
            // For 0x01 the misread length is 0xFF01 = 65281, counted from offset 4, so the walker
            // lands at 65285; less the 10 bytes already in b, that is index 65275 of the comment.
            // For 0xD7 it is 65489, and the 14 planted bytes still fit.
            const unsigned char fake[] = {0xFF, 0xE1, 0,   static_cast<unsigned char>(app1_length),
                                          'E',  'x',  'i', 'f',
                                          0,    0,    'I', 'I',
                                          '*',  0};
            std::copy(std::begin(fake), std::end(fake), comment.begin() + long(landing));
            b.insert(b.end(), comment.begin(), comment.end());
            // Skips the JPEG's own start marker, since b already has one.
            b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
            EXPECT_EQ(photo_orientation(b), 1);
            EXPECT_EQ(decode_photo_rgb(b).size(), cv::Size(16, 16));
        }
    }
}

}  // namespace
}  // namespace gizlova
