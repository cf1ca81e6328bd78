/*
 * Finds the orientation tag in a JPEG, PNG or WebP and turns pixels upright by it.
 * photo_orientation picks the container from the first bytes, the container's walker finds the
 * Exif block, and exif_block_orientation searches that block's first directory. Whatever fails on
 * the way gives 1, so a caller can pass the result straight to apply_orientation.
 */
#include "imaging/orientation.h"

#include <cstdint>
#include <cstring>

#include "imaging/file_segments.h"

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

// These four check no bounds. Bytes 01 12 read as 0x0112 here and as 0x1201 in le16.
std::uint32_t be16(const unsigned char* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const unsigned char* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// Some writers keep the "Exif\0\0" lead-in of the JPEG segment in other containers too.
int block_after_lead_in(const unsigned char* p, size_t size) {
    if (bytes_at(p, size, 0, "Exif\0\0", 6)) return exif_block_orientation(p + 6, size - 6);
    return exif_block_orientation(p, size);
}

int jpeg_orientation(const Bytes& b) {
    int orientation = 1;
    for_each_jpeg_segment(b, [&](unsigned char marker, const unsigned char* body, size_t size) {
        // XMP uses the same marker, so the walk goes on until a segment starts with the Exif
        // lead-in. The first such segment decides, even when it yields 1.
        if (marker != 0xE1 || !bytes_at(body, size, 0, "Exif\0\0", 6)) return true;
        orientation = exif_block_orientation(body + 6, size - 6);
        return false;
    });
    return orientation;
}

int png_orientation(const Bytes& b) {
    int orientation = 1;
    for_each_png_chunk(b, [&](const unsigned char* type, const unsigned char* body, size_t length) {
        if (std::memcmp(type, "IDAT", 4) == 0) return false;  // eXIf comes before the image data
        if (std::memcmp(type, "eXIf", 4) != 0) return true;
        orientation = block_after_lead_in(body, length);
        return false;
    });
    return orientation;
}

int webp_orientation(const Bytes& b) {
    int orientation = 1;
    for_each_riff_chunk(b, [&](const unsigned char* fourcc, const unsigned char* body, size_t length) {
        if (std::memcmp(fourcc, "EXIF", 4) != 0) return true;
        orientation = block_after_lead_in(body, length);
        return false;
    });
    return orientation;
}

}  // namespace

int exif_block_orientation(const unsigned char* p, size_t size) {
    // This also keeps size - 2 below from wrapping around.
    if (size < 8) return 1;
    const bool le = bytes_at(p, size, 0, "II*\0", 4);
    if (!le && !bytes_at(p, size, 0, "MM\0*", 4)) return 1;
    const auto u16 = [&](size_t at) { return le ? le16(p + at) : be16(p + at); };
    const auto u32 = [&](size_t at) { return le ? le32(p + at) : be32(p + at); };
    const size_t ifd = u32(4);
    if (ifd > size - 2) return 1;
    const size_t count = u16(ifd);
    for (size_t k = 0; k < count; ++k) {
        const size_t e = ifd + 2 + 12 * k;
        // Checked entry by entry, so a directory cut short still yields a tag that lies before the
        // cut.
        if (e + 12 > size) return 1;
        if (u16(e) != 0x0112) continue;
        // A SHORT value sits in the first two bytes of the value field.
        const std::uint32_t value = u16(e + 2) == 3 ? u16(e + 8) : u16(e + 2) == 4 ? u32(e + 8) : 0;
        // A type other than SHORT (3) or LONG (4) gave 0 above, which ends as 1 here.
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

int photo_orientation(const Bytes& b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg_orientation(b);
    if (bytes_at(b.data(), b.size(), 0, "\x89PNG\r\n\x1a\n", 8)) return png_orientation(b);
    if (bytes_at(b.data(), b.size(), 0, "RIFF", 4) && bytes_at(b.data(), b.size(), 8, "WEBP", 4))
        return webp_orientation(b);
    return 1;
}

// Flip code 1 mirrors left to right, 0 top to bottom, -1 both. Values 5 to 8 transpose first, so
// width and height swap.
cv::Mat apply_orientation(const cv::Mat& pixels, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2: cv::flip(pixels, out, 1); return out;
        case 3: cv::flip(pixels, out, -1); return out;
        case 4: cv::flip(pixels, out, 0); return out;
        case 5: cv::transpose(pixels, out); return out;
        // A quarter turn clockwise: the stored top left pixel stays put in the transpose, then the
        // mirroring takes it to the top right.
        case 6:
            cv::transpose(pixels, out);
            cv::flip(out, out, 1);
            return out;
        case 7:
            cv::transpose(pixels, out);
            cv::flip(out, out, -1);
            return out;
        // A quarter turn anticlockwise: the stored top left pixel ends at the bottom left.
        case 8:
            cv::transpose(pixels, out);
            cv::flip(out, out, 0);
            return out;
        // The returned Mat shares its data with the input, while the other cases fill a new one.
        default: return pixels;
    }
}

}  // namespace gizlova
