// What a photo carries besides its pixels is named, and no output keeps any of it.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "imaging/image_io.h"
#include "imaging/metadata.h"
#include "support/exif_fixture.h"

namespace gizlova {
namespace {

using Bytes = std::vector<unsigned char>;
using Items = std::vector<MetadataItem>;
using testing::exif_text;
using testing::ExifEntry;

// Noise from a fixed seed, so the same size gives the same picture on every call. The default
// sides are multiples of 16 and so whole MCUs, which a lossless quarter turn of the orientation
// case needs.
Bytes plain_jpeg(int w = 48, int h = 32) {
    cv::Mat bgr(h, w, CV_8UC3);
    cv::RNG(3).fill(bgr, cv::RNG::UNIFORM, 0, 256);
    Bytes out;
    EXPECT_TRUE(cv::imencode(".jpg", bgr, out));
    return out;
}

Bytes with_exif(const std::vector<ExifEntry>& main, const std::vector<ExifEntry>& exif,
                const std::vector<ExifEntry>& gps, const Bytes& thumbnail = {}) {
    return testing::with_segment(plain_jpeg(), 0xE1,
                                 testing::exif_payload(testing::exif_block(main, exif, gps, thumbnail)));
}

// Type 5 is a pair of 32-bit numbers, written here high byte first: 41/1, 0/1 and 0/1 make 41
// degrees, 0 minutes and 0 seconds in 3 x 8 = 24 bytes.
const ExifEntry kLatitude{0x0002, 5, {0, 0, 0, 41, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}};
const ExifEntry kLatitudeRef{0x0001, 2, {'N', 0}};
const ExifEntry kSerial = exif_text(0xA431, "SN-4711-0815");
const std::string kXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";

// The expected items are compared as a vector, so their order counts as well as their presence.
struct MetadataCase {
    const char* name;
    Bytes file;
    Items expected;
};

TEST(PhotoMetadata, EachKindIsNamedExactlyWhenItIsThere) {
    const Bytes orientation_only = testing::with_orientation_exif(plain_jpeg(), 6);
    const Bytes four = testing::with_segment(with_exif({}, {kSerial}, {kLatitudeRef, kLatitude}, plain_jpeg(16, 12)),
                                             0xE1, testing::xmp_payload(kXmp));
    // An ICC segment opens with a 12-byte name, the chunk's number and the number of chunks, here
    // 1 of 1. Growing these 14 bytes to 140 leaves a profile body of 126 zeros, and the item is
    // still expected.
    std::vector<unsigned char> icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    icc.resize(140, 0);
    const std::string comment = "Foto: Ayşe";
    const MetadataCase cases[] = {
        {"plain", plain_jpeg(), {}},
        {"orientation only (the pixels take it on)", orientation_only, {}},
        {"gps", with_exif({}, {}, {kLatitudeRef, kLatitude}), {MetadataItem::Gps}},
        {"serial", with_exif({}, {kSerial}, {}), {MetadataItem::Serial}},
        {"thumbnail", with_exif({}, {}, {}, plain_jpeg(16, 12)), {MetadataItem::Thumbnail}},
        {"xmp", testing::with_segment(plain_jpeg(), 0xE1, testing::xmp_payload(kXmp)), {MetadataItem::Xmp}},
        {"gps, serial, xmp and thumbnail",
         four,
         {MetadataItem::Gps, MetadataItem::Serial, MetadataItem::Thumbnail, MetadataItem::Xmp}},
        {"camera, date, owner, maker notes",
         with_exif({exif_text(0x010F, "Kamera A.S."), exif_text(0x0110, "K-1"),
                    exif_text(0x0132, "2024:05:01 10:00:00"), exif_text(0x013B, "Ayşe Yılmaz")},
                   {{0x927C, 7, {1, 2, 3, 4, 5, 6, 7, 8}}}, {}),
         {MetadataItem::Camera, MetadataItem::Dates, MetadataItem::Owner, MetadataItem::MakerNotes}},
        {"comment and colour profile",
         testing::with_segment(testing::with_segment(plain_jpeg(), 0xFE, Bytes(comment.begin(), comment.end())), 0xE2,
                               icc),
         {MetadataItem::Comments, MetadataItem::ColorProfile}},
        {"exposure time", with_exif({}, {{0x829A, 5, {0, 0, 0, 1, 0, 0, 0, 125}}}, {}), {MetadataItem::Other}},
    };
    for (const MetadataCase& c : cases) {
        EXPECT_EQ(photo_metadata(c.file), c.expected) << c.name;
        // Every output is written from pixels: none of it goes along, also when the blocks are kept.
        const cv::Mat rgb = decode_photo_rgb(c.file);
        EXPECT_EQ(photo_metadata(encode_photo_rgb(rgb, ".jpg", &c.file)), Items{}) << c.name;
        EXPECT_EQ(photo_metadata(encode_photo_rgb(rgb, ".png")), Items{}) << c.name;
    }
    // The names follow the order of the items, joined by commas; an empty list has a sentence of
    // its own.
    EXPECT_EQ(removed_metadata_line(photo_metadata(four)),
              "🧹 Kaldırılan üst veriler: GPS konumu, seri numarası, küçük resim, XMP");
    EXPECT_EQ(removed_metadata_line({}), "🧹 Kaldırılan üst veri yok: fotoğrafta üst veri bulunmuyordu");
}

TEST(PhotoMetadata, PngTextChunksAndExifAreNamed) {
    cv::Mat bgr(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    Bytes png;
    ASSERT_TRUE(cv::imencode(".png", bgr, png));
    // Lays out a PNG chunk as length, type, body and CRC. Only the low two length bytes are filled
    // in, so a body must stay below 65536 bytes.
    const auto chunk = [](const char* type, const std::string& body) {
        Bytes c = {0, 0, static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
        for (int k = 0; k < 4; ++k) c.push_back(static_cast<unsigned char>(type[k]));
        for (char b : body) c.push_back(static_cast<unsigned char>(b));
        // The CRC covers type and body but not the length, hence the skip of four bytes.
        const std::uint32_t crc = testing::png_crc(c.data() + 4, c.size() - 4);
        for (int s = 24; s >= 0; s -= 8) c.push_back(static_cast<unsigned char>(crc >> s));
        return c;
    };
    const Bytes exif = testing::exif_block({}, {}, {kLatitudeRef, kLatitude});
    Bytes chunks = chunk("eXIf", std::string(exif.begin(), exif.end()));
    // The explicit 13 keeps the text behind the embedded NUL: 7 letters, the NUL, 5 letters. In
    // iTXt the five NULs end the keyword, give the two compression bytes and end the empty
    // language and translated-keyword fields.
    for (const Bytes& c : {chunk("tEXt", std::string("Comment\0tatil", 13)), chunk("tIME", std::string(7, '\1')),
                           chunk("iTXt", "XML:com.adobe.xmp" + std::string(5, '\0') + kXmp)})
        chunks.insert(chunks.end(), c.begin(), c.end());
    // 33 is the 8-byte signature plus the IHDR chunk of 4 + 4 + 13 + 4 bytes; IHDR must stay the
    // first chunk.
    png.insert(png.begin() + 33, chunks.begin(), chunks.end());
    // The text chunk precedes the time chunk in the file, yet Dates is expected before Comments:
    // the result has its own order, not the file's.
    EXPECT_EQ(photo_metadata(png),
              (Items{MetadataItem::Gps, MetadataItem::Dates, MetadataItem::Comments, MetadataItem::Xmp}));
    EXPECT_EQ(decode_photo_rgb(png).size(), cv::Size(8, 8));
}

TEST(PhotoMetadata, DamagedBlocksNameWhatCanBeReadAndNeverThrow) {
    Bytes file = with_exif({exif_text(0x010F, "Kamera")}, {kSerial}, {kLatitudeRef, kLatitude});
    for (size_t cut = 4; cut < 200; cut += 7) {
        Bytes damaged = file;
        damaged.resize(file.size() - cut);
        EXPECT_NO_THROW(photo_metadata(damaged));
        // A directory pointing anywhere.
        Bytes wild = file;
        // Flips all bits of one byte between offsets 20 and 79; a cut of 67, for example, gives 20
        // + 7 = 27.
        wild[20 + cut % 60] ^= 0xFF;
        EXPECT_NO_THROW(photo_metadata(wild));
    }
}

}  // namespace
}  // namespace gizlova
