// JPEG written from JPEG keeps every block the treatment did not touch; PNG and BMP keep every
// untouched pixel.

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/anonymise.h"
#include "imaging/image_io.h"
#include "imaging/jpeg_lossless.h"
#include "imaging/margin.h"
#include "support/exif_fixture.h"
#include "support/jpeg_fixture.h"

namespace gizlova {
namespace {

using Bytes = std::vector<unsigned char>;
using testing::JpegLayoutChoice;

// A crop of a hand-checked photo (its first face near the top left), size w x h.
cv::Mat photo_crop(int w, int h) {
    const cv::Mat bgr = cv::imread(GIZLOVA_SHARED_DIR "/faces/usgov_two_people.jpg");
    EXPECT_FALSE(bgr.empty());
    cv::Mat rgb;
    cv::cvtColor(bgr(cv::Rect(0, 0, w, h)), rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

double psnr_inside(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r) { return cv::PSNR(a(r), b(r)); }

// Where an upright block of a component comes from in the stored picture, and how its
// coefficients turn: the orientation's own geometry, block by block.
struct StoredBlock {
    int bx, by;
    bool transpose, negate_odd_columns, negate_odd_rows;
};

StoredBlock stored_block(int orientation, int bx, int by, int stored_blocks_x, int stored_blocks_y) {
    switch (orientation) {
        case 3: return {stored_blocks_x - 1 - bx, stored_blocks_y - 1 - by, false, true, true};
        case 6: return {by, stored_blocks_y - 1 - bx, true, true, false};  // turned a quarter clockwise
        case 8: return {stored_blocks_x - 1 - by, bx, true, false, true};  // a quarter anticlockwise
        default: return {bx, by, false, false, false};
    }
}

bool same_block(const std::int16_t* upright, const std::int16_t* stored, const StoredBlock& how) {
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            int expected = how.transpose ? stored[8 * c + r] : stored[8 * r + c];
            if ((how.negate_odd_columns && (c & 1)) != (how.negate_odd_rows && (r & 1))) expected = -expected;
            if (upright[8 * r + c] != expected) return false;
        }
    }
    return true;
}

// The marker codes of a JPEG stream up to its first scan.
std::vector<int> header_markers(const Bytes& jpeg) {
    std::vector<int> markers;
    for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
        const int marker = jpeg[i + 1];
        markers.push_back(marker);
        if (marker == 0xDA) break;
        i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
    }
    return markers;
}

// A stream with a comment segment right after its start marker.
Bytes with_comment(const Bytes& jpeg, const std::string& text) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const size_t length = text.size() + 2;
    out.insert(out.end(), {0xFF, 0xFE, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

struct LosslessCase {
    const char* name;
    JpegLayoutChoice layout;
    int orientation;
    int width, height;  // stored
};

void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.name; }

class LosslessJpeg : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessJpeg, UntouchedBlocksKeepTheirCoefficientsAndTouchedOnesShowTheTreatment) {
    const LosslessCase& c = GetParam();
    QTemporaryDir dir;
    const cv::Mat stored = photo_crop(c.width, c.height);
    Bytes source = testing::encode_test_jpeg(stored, c.layout);
    if (c.orientation != 1) source = testing::with_orientation_exif(source, c.orientation);
    source = with_comment(source, "Foto: Ayşe Yılmaz");
    const cv::Mat photo = decode_photo_rgb(source);
    // One face, in the upright picture.
    const FaceBox face{photo.cols / 3, photo.rows / 4, photo.cols / 3 + 90, photo.rows / 4 + 110};
    cv::Mat result = photo.clone();
    AnonymiseSettings settings;
    settings.strength = 40;
    ASSERT_EQ(anonymise_faces(result, {face}, settings).treated, 1);
    const FaceBox grown = _expand_face_box(face, settings.margin, photo.cols, photo.rows);
    const cv::Rect region(grown.x1, grown.y1, grown.width(), grown.height());

    const Bytes out = encode_photo_rgb(result, ".jpg", &source);
    const auto in_coefficients = read_jpeg_coefficients(source);
    const auto out_coefficients = read_jpeg_coefficients(out);
    ASSERT_TRUE(in_coefficients && out_coefficients);
    EXPECT_EQ(out_coefficients->progressive, c.layout.progressive);
    ASSERT_EQ(out_coefficients->components.size(), in_coefficients->components.size());
    EXPECT_EQ(out_coefficients->width, photo.cols);
    EXPECT_EQ(out_coefficients->height, photo.rows);
    int max_h = 1, max_v = 1;
    for (const auto& comp : out_coefficients->components) {
        max_h = std::max(max_h, comp.h_samp);
        max_v = std::max(max_v, comp.v_samp);
    }
    int kept = 0, renewed = 0;
    for (size_t k = 0; k < out_coefficients->components.size(); ++k) {
        const auto& o = out_coefficients->components[k];
        const auto& s = in_coefficients->components[k];
        const StoredBlock turn = stored_block(c.orientation, 0, 0, 1, 1);
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col)
                EXPECT_EQ(o.quant[size_t(8 * r + col)],
                          turn.transpose ? s.quant[size_t(8 * col + r)] : s.quant[size_t(8 * r + col)])
                    << "the source's own tables, component " << k;
        for (int by = 0; by < o.height_in_blocks; ++by) {
            for (int bx = 0; bx < o.width_in_blocks; ++bx) {
                const int mcu_w = 8 * max_h, mcu_h = 8 * max_v;
                const cv::Rect mcu((bx / o.h_samp) * mcu_w, (by / o.v_samp) * mcu_h, mcu_w, mcu_h);
                const StoredBlock from = stored_block(c.orientation, bx, by, s.width_in_blocks, s.height_in_blocks);
                const bool same = same_block(o.block(bx, by), s.block(from.bx, from.by), from);
                if ((mcu & region).empty()) {
                    ASSERT_TRUE(same) << "component " << k << " block " << bx << "," << by;
                    ++kept;
                } else if (!same) {
                    ++renewed;
                }
            }
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(renewed, 0) << "the treated face must be encoded anew";
    // The face decodes as treated (within JPEG's error), the rest as read.
    const cv::Mat back = decode_photo_rgb(out);
    EXPECT_GT(psnr_inside(back, result, region), 36.0);
    EXPECT_LT(psnr_inside(back, photo, region), 30.0) << "the face must not come back";
    cv::Mat outside_mask(photo.size(), CV_8U, cv::Scalar(255));
    outside_mask(region).setTo(0);
    cv::Mat diff;
    cv::absdiff(back, photo, diff);
    cv::Mat diff_grey;
    cv::cvtColor(diff, diff_grey, cv::COLOR_RGB2GRAY);
    // Only chroma upsampling next to a renewed block may move a kept pixel, by a little.
    double worst = 0;
    cv::Rect far = region;
    far -= cv::Point(24, 24);
    far += cv::Size(48, 48);
    cv::Mat far_mask(photo.size(), CV_8U, cv::Scalar(255));
    far_mask(far & cv::Rect(0, 0, photo.cols, photo.rows)).setTo(0);
    cv::minMaxLoc(diff_grey, nullptr, &worst, nullptr, nullptr, far_mask);
    // libjpeg's upsampling and inverse DCT round a little differently on a turned block: within
    // two levels of the turned pixels.
    EXPECT_LE(worst, c.orientation == 1 ? 0.0 : 2.0) << "pixels away from the face decode as read";
    // No metadata: neither the orientation tag nor the comment goes with the output.
    for (int marker : header_markers(out)) EXPECT_TRUE(marker < 0xE1 || marker > 0xEF) << std::hex << marker;
    for (int marker : header_markers(out)) EXPECT_NE(marker, 0xFE);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LosslessJpeg,
    ::testing::Values(LosslessCase{"baseline_420", {}, 1, 320, 240},
                      LosslessCase{"baseline_444", {90, 1, 1}, 1, 312, 232},  // partial MCUs at the edges
                      LosslessCase{"baseline_422", {85, 2, 1}, 1, 330, 250},
                      LosslessCase{"progressive", {90, 2, 2, true}, 1, 320, 240},
                      LosslessCase{"restart_markers", {90, 2, 2, false, 1}, 1, 320, 240},
                      LosslessCase{"grey", {90, 1, 1, false, 0, true}, 1, 300, 200},
                      LosslessCase{"exif_rotated_180", {}, 3, 320, 240},
                      LosslessCase{"exif_rotated_cw", {90, 2, 1}, 6, 320, 240},
                      LosslessCase{"exif_rotated_ccw", {}, 8, 320, 240}),
    [](const auto& info) { return std::string(info.param.name); });

// A photo nothing was done to (a batch's "noface_" output) comes back block for block.
TEST(LosslessJpegWhole, AnUntreatedPhotoKeepsEveryBlock) {
    const Bytes source = testing::encode_test_jpeg(photo_crop(333, 211), {});
    const cv::Mat photo = decode_photo_rgb(source);
    const Bytes out = encode_photo_rgb(photo, ".jpeg", &source);
    const auto a = read_jpeg_coefficients(source), b = read_jpeg_coefficients(out);
    ASSERT_TRUE(a && b);
    for (size_t k = 0; k < a->components.size(); ++k)
        EXPECT_EQ(a->components[k].coefficients, b->components[k].coefficients) << k;
    EXPECT_EQ(cv::norm(decode_photo_rgb(out), photo, cv::NORM_INF), 0.0);
}

// A mirrored side that is not whole MCUs cannot be turned losslessly: the photo is encoded whole
// as without a source, still upright.
TEST(LosslessJpegWhole, AnOrientationThePictureSizeDoesNotAllowIsEncodedWhole) {
    const Bytes source = testing::with_orientation_exif(testing::encode_test_jpeg(photo_crop(330, 245), {}), 6);
    const cv::Mat photo = decode_photo_rgb(source);
    ASSERT_EQ(photo.size(), cv::Size(245, 330));
    const Bytes out = encode_photo_rgb(photo, ".jpg", &source);
    EXPECT_EQ(out, encode_photo_rgb(photo, ".jpg"));
    EXPECT_GT(cv::PSNR(decode_photo_rgb(out), photo), 38.0);
}

// Without a source (the switch off), the output is the plain encode at quality 95.
TEST(LosslessJpegWhole, WithoutASourceTheOutputIsThePlainEncode) {
    QTemporaryDir dir;
    const Bytes source = testing::encode_test_jpeg(photo_crop(320, 240), {});
    cv::Mat result = decode_photo_rgb(source);
    anonymise_faces(result, {{100, 60, 190, 170}}, {});
    cv::Mat bgr;
    cv::cvtColor(result, bgr, cv::COLOR_RGB2BGR);
    Bytes plain;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, plain, {cv::IMWRITE_JPEG_QUALITY, 95}));
    EXPECT_EQ(encode_photo_rgb(result, ".jpg"), plain);
    const std::string path = dir.filePath("out.jpg").toStdString();
    write_photo_rgb(result, path);
    EXPECT_EQ(read_photo_file(path), plain);
    write_photo_rgb(result, path, &source);
    EXPECT_NE(read_photo_file(path), plain);
    // A PNG source, or a PNG output, changes nothing either.
    EXPECT_EQ(encode_photo_rgb(result, ".jpg", &plain), encode_photo_rgb(result, ".jpg", &plain));
    EXPECT_EQ(encode_photo_rgb(result, ".png", &source), encode_photo_rgb(result, ".png"));
}

// A source libjpeg cannot read (or one whose size differs from the result) leaves the plain
// encode; nothing leaks when libjpeg gives up half way.
TEST(LosslessJpegWhole, ASourceThatCannotBeKeptGivesThePlainEncode) {
    const Bytes good = testing::encode_test_jpeg(photo_crop(160, 120), {});
    const cv::Mat rgb = decode_photo_rgb(good);
    const Bytes plain = encode_photo_rgb(rgb, ".jpg");
    Bytes cut(good.begin(), good.begin() + 300);  // inside its tables
    Bytes bad_frame = good;
    for (size_t i = 2; i + 9 < bad_frame.size(); ++i)
        if (bad_frame[i] == 0xFF && bad_frame[i + 1] == 0xC0) bad_frame[i + 9] = 7;  // seven components
    const Bytes other_size = testing::encode_test_jpeg(photo_crop(176, 120), {});
    const Bytes empty_stream{0xFF, 0xD8, 0xFF, 0xD9};
    for (const Bytes* source : std::initializer_list<const Bytes*>{&cut, &bad_frame, &other_size, &empty_stream})
        EXPECT_EQ(encode_photo_rgb(rgb, ".jpg", source), plain);
    EXPECT_FALSE(read_jpeg_coefficients(cut));
    EXPECT_FALSE(encode_jpeg_keeping_untouched(rgb, rgb, bad_frame, 1));
}

// PNG and BMP are lossless already: every pixel outside the face comes back as read.
TEST(LosslessOtherFormats, PngAndBmpKeepEveryUntouchedPixel) {
    QTemporaryDir dir;
    for (const char* ext : {".png", ".bmp"}) {
        const std::string in = dir.filePath(QStringLiteral("in") + ext).toStdString();
        write_photo_rgb(photo_crop(301, 203), in);
        const cv::Mat photo = read_photo_rgb(in);
        cv::Mat result = photo.clone();
        const FaceBox face{90, 40, 180, 150};
        anonymise_faces(result, {face}, {});
        const std::string out = dir.filePath(QStringLiteral("out") + ext).toStdString();
        write_photo_rgb(result, out, nullptr);
        const cv::Mat back = read_photo_rgb(out);
        EXPECT_EQ(cv::norm(back, result, cv::NORM_INF), 0.0) << ext;
        const FaceBox grown = _expand_face_box(face, 0.15, photo.cols, photo.rows);
        cv::Mat outside(photo.size(), CV_8U, cv::Scalar(255));
        outside(cv::Rect(grown.x1, grown.y1, grown.width(), grown.height())).setTo(0);
        cv::Mat diff;
        cv::absdiff(back, photo, diff);
        cv::cvtColor(diff, diff, cv::COLOR_RGB2GRAY);
        EXPECT_EQ(cv::countNonZero(diff & outside), 0) << ext;
        EXPECT_GT(cv::countNonZero(diff), 0) << ext;
    }
}

}  // namespace
}  // namespace gizlova
