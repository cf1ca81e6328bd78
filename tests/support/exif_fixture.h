#pragma once

// Orientation tags spliced into encoded photos, as cameras write them.

#include <cstdint>
#include <vector>

namespace gizlova::testing {

// A TIFF block holding one IFD entry: orientation (0x0112) = value; big-endian ("MM") unless
// little_endian ("II"), as cameras write either.
inline std::vector<unsigned char> exif_orientation_block(int value, bool little_endian = false) {
    const auto v = static_cast<unsigned char>(value);
    if (little_endian)
        return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, v, 0, 0, 0, 0, 0, 0, 0};
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, v, 0, 0, 0, 0, 0, 0};
}

// The JPEG with an APP1 Exif segment carrying the orientation right after its start marker.
inline std::vector<unsigned char> with_orientation_exif(const std::vector<unsigned char>& jpeg, int value,
                                                        bool little_endian = false) {
    const std::vector<unsigned char> block = exif_orientation_block(value, little_endian);
    const std::size_t length = 2 + 6 + block.size();
    const unsigned char head[] = {0xFF, 0xE1, static_cast<unsigned char>(length >> 8),
                                  static_cast<unsigned char>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
    std::vector<unsigned char> out;
    out.reserve(jpeg.size() + 2 + length);
    for (std::size_t i = 0; i < 2; ++i) out.push_back(jpeg[i]);
    for (unsigned char c : head) out.push_back(c);
    for (unsigned char c : block) out.push_back(c);
    for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
    return out;
}

inline std::uint32_t png_crc(const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// The PNG with an eXIf chunk carrying the orientation right after its header chunk.
inline std::vector<unsigned char> with_orientation_exif_png(const std::vector<unsigned char>& png, int value,
                                                            bool little_endian = false) {
    const std::vector<unsigned char> block = exif_orientation_block(value, little_endian);
    std::vector<unsigned char> chunk = {0, 0, 0, static_cast<unsigned char>(block.size()), 'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), block.begin(), block.end());
    const std::uint32_t crc = png_crc(chunk.data() + 4, chunk.size() - 4);
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<unsigned char>(crc >> s));
    std::vector<unsigned char> out;
    out.reserve(png.size() + chunk.size());
    for (std::size_t i = 0; i < 33; ++i) out.push_back(png[i]);  // signature and IHDR
    for (unsigned char c : chunk) out.push_back(c);
    for (std::size_t i = 33; i < png.size(); ++i) out.push_back(png[i]);
    return out;
}

// A simple (VP8L or VP8) WebP turned into the extended form with an EXIF chunk carrying the
// orientation; width and height are the picture's.
inline std::vector<unsigned char> with_orientation_exif_webp(const std::vector<unsigned char>& webp, int width,
                                                             int height, int value, bool little_endian = false) {
    const auto le = [](std::vector<unsigned char>& b, unsigned v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
    };
    std::vector<unsigned char> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    le(body, 10, 4);
    body.push_back(0x08);  // EXIF present
    le(body, 0, 3);
    le(body, unsigned(width - 1), 3);
    le(body, unsigned(height - 1), 3);
    for (std::size_t i = 12; i < webp.size(); ++i) body.push_back(webp[i]);  // the image chunk
    const std::vector<unsigned char> block = exif_orientation_block(value, little_endian);
    for (char c : {'E', 'X', 'I', 'F'}) body.push_back(static_cast<unsigned char>(c));
    le(body, unsigned(block.size()), 4);
    for (unsigned char c : block) body.push_back(c);
    std::vector<unsigned char> out = {'R', 'I', 'F', 'F'};
    le(out, unsigned(body.size()), 4);
    for (unsigned char c : body) out.push_back(c);
    return out;
}

}  // namespace gizlova::testing
