#include "imaging/photo_format.h"

#include <cstdlib>
#include <cstring>

#include "imaging/photo_fault.h"

namespace gizlova {

namespace {

using Bytes = const unsigned char*;

std::uint32_t be16(Bytes b, std::size_t i) { return (std::uint32_t(b[i]) << 8) | b[i + 1]; }
std::uint32_t be32(Bytes b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint32_t le16(Bytes b, std::size_t i) { return std::uint32_t(b[i]) | (std::uint32_t(b[i + 1]) << 8); }
std::uint32_t le24(Bytes b, std::size_t i) { return le16(b, i) | (std::uint32_t(b[i + 2]) << 16); }
std::uint32_t le32(Bytes b, std::size_t i) { return le16(b, i) | (le16(b, i + 2) << 16); }

bool magic(Bytes b, std::size_t n, const char* text, std::size_t at = 0) {
    const std::size_t length = std::strlen(text);
    return n >= at + length && std::memcmp(b + at, text, length) == 0;
}

PhotoHeader known(std::int64_t width, std::int64_t height) { return {PhotoHeader::Known, width, height}; }

// A header cut short: the whole walk throws, the prefix walk asks for more.
PhotoHeader cut(bool whole) {
    if (whole) throw truncated_file();
    return {PhotoHeader::NeedMore};
}

// A damaged header: the whole walk throws, the prefix walk leaves it to the whole one.
PhotoHeader damaged(bool whole, const char* reason) {
    if (whole) throw damaged_file(reason);
    return {};
}

PhotoHeader walk_png(Bytes b, std::size_t n, bool whole) {
    if (n < (whole ? 26u : 24u) || !magic(b, n, "IHDR", 12)) {
        if (whole || n < 24) return cut(whole);
        return {};
    }
    return known(be32(b, 16), be32(b, 20));
}

// The marker structure up to the end of the stream (whole) or the first frame header (prefix).
PhotoHeader walk_jpeg(Bytes b, std::size_t n, bool whole) {
    std::int64_t width = -1, height = -1;
    std::size_t i = 2;
    bool in_scan = false;
    bool ends_in_scan = false;
    while (true) {
        if (in_scan) {
            // Entropy-coded data: skip to the next marker that is neither stuffing nor a restart.
            while (true) {
                const void* hit = std::memchr(b + i, 0xFF, n - i);
                if (!hit || std::size_t(static_cast<Bytes>(hit) - b) + 1 >= n) {
                    ends_in_scan = true;
                    break;
                }
                i = std::size_t(static_cast<Bytes>(hit) - b);
                const unsigned char m = b[i + 1];
                if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
                    i += (m == 0xFF) ? 1 : 2;
                    continue;
                }
                break;
            }
            if (ends_in_scan) break;
            in_scan = false;
        }
        if (i + 1 >= n) return cut(whole);
        if (b[i] != 0xFF) return damaged(whole, "damaged JPEG file: bad marker");
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9) break;  // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        // The prefix walk stops at the first scan: a frame header comes before it.
        if (!whole && marker == 0xDA) return {};
        if (i + 3 >= n) return cut(whole);
        const std::size_t length = be16(b, i + 2);
        if (length < 2) return damaged(whole, "damaged JPEG file: bad segment length");
        if (whole && i + 2 + length > n) return cut(whole);
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && length >= 7 && width < 0) {
            if (i + 9 > n) return cut(whole);
            height = be16(b, i + 5);
            width = be16(b, i + 7);
            if (!whole) return known(width, height);
        }
        i += 2 + length;
        if (marker == 0xDA) in_scan = true;
    }
    if (width < 0) return damaged(whole, "damaged JPEG file: no frame header");
    PhotoHeader header = known(width, height);
    header.ends_in_scan = ends_in_scan;
    return header;
}

// The blocks up to the end of the first image's data (the frame that is loaded): the reader
// would return that frame half filled when the file ends before.
void check_gif_first_frame(Bytes b, std::size_t n) {
    std::size_t i = 13;
    if (n < i) throw truncated_file();
    if (b[10] & 0x80) i += 3 * (std::size_t(2) << (b[10] & 7));
    const auto skip_sub_blocks = [&](std::size_t j) {
        while (j < n && b[j] != 0) j += std::size_t(b[j]) + 1;
        if (j >= n) throw truncated_file();
        return j + 1;
    };
    while (i < n) {
        if (b[i] == 0x21) {  // extension: label, then sub-blocks
            i = skip_sub_blocks(i + 2);
        } else if (b[i] == 0x2C) {  // the first image: descriptor, local table, code size, data
            if (i + 10 > n) throw truncated_file();
            std::size_t j = i + 10;
            if (b[i + 9] & 0x80) j += 3 * (std::size_t(2) << (b[i + 9] & 7));
            skip_sub_blocks(j + 1);
            return;
        } else if (b[i] == 0x3B) {
            throw damaged_file("damaged GIF file: no image");
        } else {
            throw damaged_file("damaged GIF file: unknown block");
        }
    }
    throw truncated_file();
}

PhotoHeader walk_gif(Bytes b, std::size_t n, bool whole) {
    if (n < 10) return cut(whole);
    if (whole) check_gif_first_frame(b, n);
    return known(le16(b, 6), le16(b, 8));
}

PhotoHeader walk_bmp(Bytes b, std::size_t n, bool whole) {
    if (whole && n < 18) return {};  // too short to be taken for a BMP at all
    if (n < 26) return cut(whole);
    if (le32(b, 14) == 12) return known(le16(b, 18), le16(b, 20));
    return known(std::abs(std::int64_t(std::int32_t(le32(b, 18)))), std::abs(std::int64_t(std::int32_t(le32(b, 22)))));
}

PhotoHeader walk_webp(Bytes b, std::size_t n, bool whole) {
    if (n < 30) return cut(whole);
    if (magic(b, n, "VP8X", 12)) return known(1 + std::int64_t(le24(b, 24)), 1 + std::int64_t(le24(b, 27)));
    if (magic(b, n, "VP8 ", 12)) return known(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    if (magic(b, n, "VP8L", 12)) {
        const std::uint32_t bits = le32(b, 21);
        return known(1 + std::int64_t(bits & 0x3FFF), 1 + std::int64_t((bits >> 14) & 0x3FFF));
    }
    return {};
}

// A TIFF's directory may lie anywhere in the file: only the whole walk reads it.
PhotoHeader walk_tiff(Bytes b, std::size_t n, bool whole) {
    if (!whole) return {};
    const bool le = b[0] == 'I';
    auto u16 = [&](std::size_t i) { return le ? le16(b, i) : be16(b, i); };
    auto u32 = [&](std::size_t i) { return le ? le32(b, i) : be32(b, i); };
    if (n < 8) throw truncated_file();
    const std::size_t ifd = u32(4);
    if (ifd + 2 > n) throw truncated_file();
    const std::size_t count = u16(ifd);
    std::int64_t width = -1, height = -1;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t e = ifd + 2 + 12 * k;
        if (e + 12 > n) throw truncated_file();
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        const std::int64_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : -1;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    return {PhotoHeader::Known, width, height};
}

}  // namespace

PhotoFormat photo_format(const unsigned char* b, std::size_t n) {
    if (magic(b, n, "\x89PNG\r\n\x1a\n")) return PhotoFormat::Png;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return PhotoFormat::Jpeg;
    if (magic(b, n, "GIF87a") || magic(b, n, "GIF89a")) return PhotoFormat::Gif;
    if (magic(b, n, "BM")) return PhotoFormat::Bmp;
    if (magic(b, n, "RIFF") && magic(b, n, "WEBP", 8)) return PhotoFormat::WebP;
    if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)) return PhotoFormat::Tiff;
    return PhotoFormat::Unknown;
}

PhotoHeader walk_photo_header(const unsigned char* b, std::size_t n, bool whole) {
    switch (photo_format(b, n)) {
        case PhotoFormat::Png: return walk_png(b, n, whole);
        case PhotoFormat::Jpeg: return walk_jpeg(b, n, whole);
        case PhotoFormat::Gif: return walk_gif(b, n, whole);
        case PhotoFormat::Bmp: return walk_bmp(b, n, whole);
        case PhotoFormat::WebP: return walk_webp(b, n, whole);
        case PhotoFormat::Tiff: return walk_tiff(b, n, whole);
        case PhotoFormat::Unknown: break;
    }
    return {};
}

}  // namespace gizlova
