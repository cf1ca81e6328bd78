/*
 * Reads the orientation value from a photo's encoded bytes and turns decoded pixels upright to
 * match. photo_orientation picks the container by its signature and hands the bytes to a walker,
 * which steps from one segment or chunk to the next by the declared lengths until it meets an Exif
 * block. exif_block_orientation then searches that block's first directory for the tag. Every
 * failure on the way ends in 1, the value for which apply_orientation returns the pixels as they
 * are.
 */
#include "imaging/orientation.h"

#include <cstdint>
#include <cstring>

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t be16(const unsigned char* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const unsigned char* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// The length is passed separately because several of the signatures contain zero bytes, which
// would end a string comparison early.
bool has(const unsigned char* p, size_t size, size_t at, const char* text, size_t n) {
    return at <= size && n <= size - at && std::memcmp(p + at, text, n) == 0;
}

// Some writers keep the "Exif\0\0" lead-in of the JPEG segment in other containers too.
int block_after_lead_in(const unsigned char* p, size_t size) {
    // Offsets inside the block count from the byte-order mark, so the six lead-in bytes must be
    // dropped before parsing.
    if (has(p, size, 0, "Exif\0\0", 6)) return exif_block_orientation(p + 6, size - 6);
    return exif_block_orientation(p, size);
}

int jpeg_orientation(const Bytes& b) {
    size_t i = 2;
    const size_t n = b.size();
    while (i + 1 < n && b[i] == 0xFF) {
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        // The metadata segments come before the first scan.
        if (marker == 0xDA || marker == 0xD9) break;
        // TEM and the restart markers stand alone: no length field follows them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (i + 4 > n) break;
        const size_t length = be16(&b[i + 2]);
        // The length field counts its own two bytes, so less than 2 is malformed. The check above
        // keeps n - i - 2 from wrapping below zero.
        if (length < 2 || length > n - i - 2) break;
        const size_t body = i + 4, body_size = length - 2;
        // Other metadata can use marker 0xE1 too, so a segment without the lead-in is skipped and
        // the walk goes on.
        if (marker == 0xE1 && has(&b[body], body_size, 0, "Exif\0\0", 6))
            return exif_block_orientation(&b[body + 6], body_size - 6);
        i += 2 + length;
    }
    return 1;
}

int png_orientation(const Bytes& b) {
    size_t i = 8;
    while (i + 12 <= b.size()) {
        const size_t length = be32(&b[i]);
        // Each chunk adds 12 bytes to its data: length, type and checksum. The loop condition
        // keeps this subtraction from wrapping.
        if (length > b.size() - i - 12) break;
        if (has(b.data(), b.size(), i + 4, "eXIf", 4)) return block_after_lead_in(&b[i + 8], length);
        if (has(b.data(), b.size(), i + 4, "IDAT", 4)) break;  // eXIf comes before the image data
        i += 12 + length;
    }
    return 1;
}

int webp_orientation(const Bytes& b) {
    size_t i = 12;
    while (i + 8 <= b.size()) {
        const size_t length = le32(&b[i + 4]);
        if (length > b.size() - i - 8) break;
        if (has(b.data(), b.size(), i, "EXIF", 4)) return block_after_lead_in(&b[i + 8], length);
        // Chunks are padded to an even size: a length of 5 advances by 8 + 5 + 1 = 14.
        i += 8 + length + (length & 1);
    }
    return 1;
}

}  // namespace

int exif_block_orientation(const unsigned char* p, size_t size) {
    if (size < 8) return 1;
    const bool le = has(p, size, 0, "II*\0", 4);
    if (!le && !has(p, size, 0, "MM\0*", 4)) return 1;
    const auto u16 = [&](size_t at) { return le ? le16(p + at) : be16(p + at); };
    const auto u32 = [&](size_t at) { return le ? le32(p + at) : be32(p + at); };
    const size_t ifd = u32(4);
    if (ifd > size - 2) return 1;
    const size_t count = u16(ifd);
    for (size_t k = 0; k < count; ++k) {
        // Entries are 12 bytes each after the two-byte count: with the directory at 8, entry 1
        // starts at 8 + 2 + 12 = 22.
        const size_t e = ifd + 2 + 12 * k;
        if (e + 12 > size) return 1;
        if (u16(e) != 0x0112) continue;
        // A SHORT value sits in the first two bytes of the value field.
        const std::uint32_t value = u16(e + 2) == 3 ? u16(e + 8) : u16(e + 2) == 4 ? u32(e + 8) : 0;
        // The first matching entry decides. Field types other than 3 and 4 gave 0 above and so end
        // as 1.
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

int photo_orientation(const Bytes& b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg_orientation(b);
    if (has(b.data(), b.size(), 0, "\x89PNG\r\n\x1a\n", 8)) return png_orientation(b);
    if (has(b.data(), b.size(), 0, "RIFF", 4) && has(b.data(), b.size(), 8, "WEBP", 4)) return webp_orientation(b);
    return 1;
}

// Values 5 to 8 swap width and height. For 6, the transpose keeps the top-left pixel in place and
// the flip moves it to the top right, a clockwise quarter turn. The default case returns a header
// sharing the caller's pixel data, not a copy.
cv::Mat apply_orientation(const cv::Mat& pixels, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2: cv::flip(pixels, out, 1); return out;
        case 3: cv::flip(pixels, out, -1); return out;
        case 4: cv::flip(pixels, out, 0); return out;
        case 5: cv::transpose(pixels, out); return out;
        case 6:
            cv::transpose(pixels, out);
            cv::flip(out, out, 1);
            return out;
        case 7:
            cv::transpose(pixels, out);
            cv::flip(out, out, -1);
            return out;
        case 8:
            cv::transpose(pixels, out);
            cv::flip(out, out, 0);
            return out;
        default: return pixels;
    }
}

}  // namespace gizlova
