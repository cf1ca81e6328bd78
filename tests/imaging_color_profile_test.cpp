// Photos in Display P3 or Adobe RGB are read as their sRGB rendering; sRGB photos are left alone.

#include <gtest/gtest.h>

#include <lcms2.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/color_profile.h"
#include "imaging/image_io.h"
#include "imaging/jpeg_lossless.h"
#include "imaging/metadata.h"
#include "support/exif_fixture.h"
#include "support/jpeg_fixture.h"

namespace gizlova {
namespace {

using Bytes = std::vector<unsigned char>;

enum class Space { Srgb, DisplayP3, AdobeRgb };

// The profile of a space, built with LittleCMS as the standards define it.
Bytes profile_of(Space space) {
    cmsHPROFILE profile = nullptr;
    if (space == Space::Srgb) {
        profile = cmsCreate_sRGBProfile();
    } else {
        const cmsCIExyY d65{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        const cmsCIExyYTRIPLE adobe{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        // Display P3 uses sRGB's curve; Adobe RGB a plain gamma of 563/256.
        const cmsFloat64Number srgb_curve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve* curve = space == Space::DisplayP3 ? cmsBuildParametricToneCurve(nullptr, 4, srgb_curve)
                                                        : cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&d65, space == Space::DisplayP3 ? &p3 : &adobe, curves);
        cmsFreeToneCurve(curve);
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// sRGB pixels as the space stores them.
cv::Mat srgb_to(const cv::Mat& rgb, const Bytes& icc) {
    cmsHPROFILE from = cmsCreate_sRGBProfile();
    cmsHPROFILE to = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cv::Mat out(rgb.size(), CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y) cmsDoTransform(t, rgb.ptr(y), out.ptr(y), cmsUInt32Number(rgb.cols));
    cmsDeleteTransform(t);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return out;
}

cv::Mat photo() {
    const cv::Mat bgr = cv::imread(GIZLOVA_SHARED_DIR "/faces/usgov_two_people.jpg");
    cv::Mat rgb;
    cv::cvtColor(bgr(cv::Rect(180, 0, 320, 240)), rgb, cv::COLOR_BGR2RGB);
    // And fully saturated sRGB primaries, which lie inside both wider spaces.
    rgb(cv::Rect(0, 0, 40, 20)).setTo(cv::Scalar(255, 0, 0));
    rgb(cv::Rect(40, 0, 40, 20)).setTo(cv::Scalar(0, 255, 0));
    rgb(cv::Rect(80, 0, 40, 20)).setTo(cv::Scalar(0, 0, 255));
    return rgb;
}

cv::Mat bgr_of(const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// CIE76 colour difference, mean and largest.
std::pair<double, double> delta_e(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat fa, fb, la, lb;
    a.convertTo(fa, CV_32F, 1 / 255.0);
    b.convertTo(fb, CV_32F, 1 / 255.0);
    cv::cvtColor(fa, la, cv::COLOR_RGB2Lab);
    cv::cvtColor(fb, lb, cv::COLOR_RGB2Lab);
    cv::Mat diff = la - lb, squared;
    cv::multiply(diff, diff, squared);
    cv::Mat channels[3];
    cv::split(squared, channels);
    cv::Mat distance;
    cv::sqrt(channels[0] + channels[1] + channels[2], distance);
    double worst = 0;
    cv::minMaxLoc(distance, nullptr, &worst);
    return {cv::mean(distance)[0], worst};
}

Bytes png_with_profile(const cv::Mat& rgb, const Bytes& icc) {
    Bytes png;
    EXPECT_TRUE(cv::imencode(".png", bgr_of(rgb), png));
    uLongf packed_size = compressBound(uLong(icc.size()));
    Bytes packed(packed_size);
    EXPECT_EQ(compress2(packed.data(), &packed_size, icc.data(), uLong(icc.size()), 9), Z_OK);
    packed.resize(packed_size);
    Bytes chunk = {0, 0, 0, 0, 'i', 'C', 'C', 'P', 'i', 'c', 'c', 0, 0};
    chunk.insert(chunk.end(), packed.begin(), packed.end());
    const size_t length = chunk.size() - 8;
    for (int k = 0; k < 4; ++k) chunk[size_t(k)] = static_cast<unsigned char>(length >> (24 - 8 * k));
    const std::uint32_t crc = testing::png_crc(chunk.data() + 4, chunk.size() - 4);
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<unsigned char>(crc >> s));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

// The profile in APP2 segments of at most part bytes each, as cameras split large ones.
Bytes jpeg_with_profile(const cv::Mat& rgb, const Bytes& icc, size_t part) {
    Bytes jpeg = testing::encode_test_jpeg(rgb, {97, 1, 1});
    const size_t count = (icc.size() + part - 1) / part;
    for (size_t k = count; k-- > 0;) {
        // "ICC_PROFILE", its terminating zero, the part's number and the count of parts.
        const char head[] = "ICC_PROFILE";
        Bytes payload(head, head + sizeof head);
        payload.push_back(static_cast<unsigned char>(k + 1));
        payload.push_back(static_cast<unsigned char>(count));
        payload.insert(payload.end(), icc.begin() + long(k * part),
                       icc.begin() + long(std::min(icc.size(), (k + 1) * part)));
        jpeg = testing::with_segment(jpeg, 0xE2, payload);
    }
    return jpeg;
}

TEST(ColorProfile, WideGamutPhotosAreReadAsTheirSrgbRendering) {
    const cv::Mat srgb = photo();
    for (Space space : {Space::DisplayP3, Space::AdobeRgb}) {
        SCOPED_TRACE(space == Space::DisplayP3 ? "Display P3" : "Adobe RGB");
        const Bytes icc = profile_of(space);
        EXPECT_TRUE(profile_needs_conversion(icc));
        const cv::Mat stored = srgb_to(srgb, icc);
        // Shown as they are stored, the colours would be visibly off.
        EXPECT_GT(delta_e(stored, srgb).first, 3.0);

        const Bytes png = png_with_profile(stored, icc);
        EXPECT_EQ(embedded_icc_profile(png), icc);
        const auto [png_mean, png_worst] = delta_e(decode_photo_rgb(png), srgb);
        EXPECT_LT(png_mean, 0.6);
        EXPECT_LT(png_worst, 3.0);

        const Bytes jpeg = jpeg_with_profile(stored, icc, 200);
        EXPECT_EQ(embedded_icc_profile(jpeg), icc);
        const cv::Mat read = decode_photo_rgb(jpeg);
        EXPECT_LT(delta_e(read, srgb).first, 1.5);
        // The kept blocks would hold the wide space's colours without its profile: such a JPEG
        // is written whole from its sRGB pixels, and its profile is named among what goes.
        EXPECT_EQ(encode_photo_rgb(read, ".jpg", &jpeg), encode_photo_rgb(read, ".jpg"));
        const auto items = photo_metadata(jpeg);
        EXPECT_NE(std::find(items.begin(), items.end(), MetadataItem::ColorProfile), items.end());
        EXPECT_LT(delta_e(decode_photo_rgb(encode_photo_rgb(read, ".png")), srgb).first, 0.6 + 1.0);
    }
}

// A lossless WebP in the extended form with an ICCP chunk before its picture.
Bytes webp_with_profile(const cv::Mat& rgb, const Bytes& icc) {
    Bytes simple;
    EXPECT_TRUE(cv::imencode(".webp", bgr_of(rgb), simple, {cv::IMWRITE_WEBP_QUALITY, 101}));
    const auto le = [](Bytes& b, unsigned v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
    };
    Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    le(body, 10, 4);
    body.push_back(0x20);  // ICC profile present
    le(body, 0, 3);
    le(body, unsigned(rgb.cols - 1), 3);
    le(body, unsigned(rgb.rows - 1), 3);
    for (char c : {'I', 'C', 'C', 'P'}) body.push_back(static_cast<unsigned char>(c));
    le(body, unsigned(icc.size()), 4);
    body.insert(body.end(), icc.begin(), icc.end());
    if (icc.size() & 1) body.push_back(0);
    body.insert(body.end(), simple.begin() + 12, simple.end());
    Bytes out = {'R', 'I', 'F', 'F'};
    le(out, unsigned(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(ColorProfile, AWebPsProfileIsFollowedToo) {
    const cv::Mat srgb = photo();
    const Bytes icc = profile_of(Space::DisplayP3);
    const Bytes webp = webp_with_profile(srgb_to(srgb, icc), icc);
    EXPECT_EQ(embedded_icc_profile(webp), icc);
    EXPECT_LT(delta_e(decode_photo_rgb(webp), srgb).first, 0.6);
}

TEST(ColorProfile, SrgbAndUntaggedPhotosAreLeftAsTheyAre) {
    const cv::Mat srgb = photo();
    const Bytes icc = profile_of(Space::Srgb);
    EXPECT_FALSE(profile_needs_conversion(icc));
    EXPECT_EQ(cv::norm(decode_photo_rgb(png_with_profile(srgb, icc)), srgb, cv::NORM_INF), 0.0);
    // An sRGB JPEG keeps every block.
    const Bytes jpeg = jpeg_with_profile(srgb, icc, 60000);
    const cv::Mat read = decode_photo_rgb(jpeg);
    EXPECT_EQ(cv::norm(read, decode_photo_rgb(testing::encode_test_jpeg(srgb, {97, 1, 1})), cv::NORM_INF), 0.0);
    EXPECT_EQ(read_jpeg_coefficients(encode_photo_rgb(read, ".jpg", &jpeg))->components[0].coefficients,
              read_jpeg_coefficients(jpeg)->components[0].coefficients);
}

TEST(ColorProfile, DamagedOrIncompleteProfilesAreIgnored) {
    const cv::Mat srgb = photo();
    const Bytes icc = profile_of(Space::DisplayP3);
    Bytes jpeg = jpeg_with_profile(srgb, icc, 200);
    // The second of its segments says it is the first again: no profile.
    const std::string head = "ICC_PROFILE";
    auto at = std::search(jpeg.begin() + 40, jpeg.end(), head.begin(), head.end());
    ASSERT_NE(at, jpeg.end());
    at[12] = 1;
    EXPECT_TRUE(embedded_icc_profile(jpeg).empty());
    // Garbage where a profile should be changes nothing.
    Bytes garbage(300, 0x5A);
    EXPECT_FALSE(profile_needs_conversion(garbage));
    const Bytes png = png_with_profile(srgb, Bytes(300, 0x5A));
    EXPECT_EQ(cv::norm(decode_photo_rgb(png), srgb, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace gizlova
