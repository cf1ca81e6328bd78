/*
 * Checks the photo header walker in its two modes, which the last argument selects. With true the
 * bytes are taken as the whole file, so a cut or damaged header raises PhotoFault; with false more
 * bytes may follow, and the same input must pass without an exception. Valid files are encoded in
 * memory and damaged ones are written out byte by byte, so the tests need no image files on disk.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imaging/photo_fault.h"
#include "imaging/photo_format.h"

namespace gizlova {
namespace {

using Bytes = std::vector<unsigned char>;

// cv::Mat takes rows first, so the picture is 50 wide and 30 high; unequal sides expose swapped
// dimensions. The fixed seed repeats the same pixels on each run.
Bytes encoded(const std::string& extension) {
    cv::Mat bgr(30, 50, CV_8UC3);
    cv::RNG(3).fill(bgr, cv::RNG::UNIFORM, 0, 256);
    Bytes bytes;
    if (!cv::imencode(extension, bgr, bytes)) return {};
    return bytes;
}

// The early check reads a file's first bytes with the same walker the whole read uses: every
// prefix gives the whole file's size or asks for more, and never throws.
TEST(PhotoHeaderWalk, EveryPrefixAgreesWithTheWholeFileOrAsksForMore) {
    const struct {
        const char* extension;
        PhotoFormat format;
    } cases[] = {{".png", PhotoFormat::Png},
                 {".jpg", PhotoFormat::Jpeg},
                 {".bmp", PhotoFormat::Bmp},
                 {".webp", PhotoFormat::WebP},
                 {".tiff", PhotoFormat::Tiff}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const Bytes file = encoded(c.extension);
        if (file.empty()) continue;  // no such encoder in this OpenCV
        ASSERT_EQ(photo_format(file), c.format);
        const PhotoHeader whole = walk_photo_header(file.data(), file.size(), true);
        ASSERT_EQ(whole.state, PhotoHeader::Known);
        EXPECT_EQ(whole.width, 50);
        EXPECT_EQ(whole.height, 30);
        // A prefix may stay undecided at any length, but once it reports Known its size must
        // already be right.
        for (std::size_t n = 1; n <= std::min<std::size_t>(file.size(), 400); ++n) {
            PhotoHeader prefix;
            ASSERT_NO_THROW(prefix = walk_photo_header(file.data(), n, false)) << n;
            if (prefix.state == PhotoHeader::Known) {
                EXPECT_EQ(prefix.width, 50) << n;
                EXPECT_EQ(prefix.height, 30) << n;
            }
        }
    }
}

TEST(PhotoHeaderWalk, TheWholeWalkRefusesCutAndDamagedHeaders) {
    const Bytes jpeg = encoded(".jpg");
    // Cut to 20 bytes below, this keeps the 8-byte signature, the 8-byte chunk header and the
    // 4-byte width, so the height is missing.
    const Bytes png = encoded(".png");
    const Bytes no_frame = {0xFF, 0xD8, 0xFF, 0xD9};
    // The segment length 0x0004 counts its own two bytes, so two zero bytes follow it and the next
    // marker is due at offset 8, where 0x12 stands instead of 0xFF.
    const Bytes bad_marker = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0x12, 0x34};
    // The zero flags byte announces no colour table, so the trailer 0x3B comes straight after the
    // 13-byte header.
    const Bytes gif_without_image = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0, 0, 0, 0x3B};
    const struct {
        const char* what;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"a cut JPEG header", Bytes(jpeg.begin(), jpeg.begin() + 12), "image file is truncated"},
        {"a cut PNG header", Bytes(png.begin(), png.begin() + 20), "image file is truncated"},
        {"a JPEG without a frame", no_frame, "damaged JPEG file: no frame header"},
        {"a JPEG with a bad marker", bad_marker, "damaged JPEG file: bad marker"},
        {"a GIF without an image", gif_without_image, "damaged GIF file: no image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            walk_photo_header(c.bytes.data(), c.bytes.size(), true);
            ADD_FAILURE() << "accepted";
        } catch (const PhotoFault& e) {
            EXPECT_EQ(e.kind(), ErrorKind::BadInput);
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(e.plain(), "dosya bozuk ya da eksik");
        }
        EXPECT_NO_THROW(walk_photo_header(c.bytes.data(), c.bytes.size(), false));
    }
    // Text that merely starts like a TIFF's byte order is no photo at all.
    const Bytes text = {'M', 'M', 'a', 'r', 'c', 'h'};
    EXPECT_EQ(photo_format(text), PhotoFormat::Unknown);
}

}  // namespace
}  // namespace gizlova
