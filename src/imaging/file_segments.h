#pragma once

// Walks the blocks of a photo file around its pixels: a JPEG's segments, a PNG's chunks, a WebP
// (RIFF) file's chunks. Orientation, colour profile and metadata read the same blocks, so they
// share one walk each, with the same bounds checks. Plain functions over bytes; a block whose
// length runs past the end stops the walk.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gizlova {

// Whether text (n bytes) stands at offset at of the size bytes at p.
inline bool bytes_at(const unsigned char* p, std::size_t size, std::size_t at, const char* text, std::size_t n) {
    return at <= size && n <= size - at && std::memcmp(p + at, text, n) == 0;
}

// Calls f(marker, body, body_size) for each segment with a length before the first scan (SOS)
// or the end of the image; stops early when f returns false.
template <class F>
void for_each_jpeg_segment(const std::vector<unsigned char>& b, F&& f) {
    std::size_t i = 2;
    const std::size_t n = b.size();
    while (i + 4 <= n && b[i] == 0xFF) {
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        // The segments around the pixels come before the first scan.
        if (marker == 0xDA || marker == 0xD9) return;
        // TEM and the restart markers stand alone: no length field follows them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        const std::size_t length = (std::size_t(b[i + 2]) << 8) | b[i + 3];
        if (length < 2 || length > n - i - 2) return;
        if (!f(marker, b.data() + i + 4, length - 2)) return;
        i += 2 + length;
    }
}

// Calls f(type, body, length) for each chunk of a PNG file (type: its four letters), in order;
// stops early when f returns false.
template <class F>
void for_each_png_chunk(const std::vector<unsigned char>& b, F&& f) {
    std::size_t i = 8;
    while (i + 12 <= b.size()) {
        const std::size_t length =
            (std::size_t(b[i]) << 24) | (std::size_t(b[i + 1]) << 16) | (std::size_t(b[i + 2]) << 8) | b[i + 3];
        if (length > b.size() - i - 12) return;
        if (!f(b.data() + i + 4, b.data() + i + 8, length)) return;
        i += 12 + length;
    }
}

// Calls f(fourcc, body, length) for each chunk of a RIFF file (WebP) after its header; stops
// early when f returns false.
template <class F>
void for_each_riff_chunk(const std::vector<unsigned char>& b, F&& f) {
    std::size_t i = 12;
    while (i + 8 <= b.size()) {
        const std::size_t length = std::size_t(b[i + 4]) | (std::size_t(b[i + 5]) << 8) |
                                   (std::size_t(b[i + 6]) << 16) | (std::size_t(b[i + 7]) << 24);
        if (length > b.size() - i - 8) return;
        if (!f(b.data() + i, b.data() + i + 8, length)) return;
        i += 8 + length + (length & 1);  // chunks are padded to an even size
    }
}

}  // namespace gizlova
