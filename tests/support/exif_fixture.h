/*
 * Builds Exif and XMP metadata byte by byte and splices it into encoded JPEG, PNG and WebP data.
 * Two builders make the TIFF block, a fixed one with a single orientation entry and a general one
 * with several linked directories. The container functions then add the lengths, markers and
 * checksums their format needs. Inputs are left unchanged and must be well formed, because the
 * splice positions are fixed offsets used without a check.
 */
#pragma once

// Orientation tags spliced into encoded photos, as cameras write them.

#include <cstdint>
#include <string>
#include <vector>

namespace gizlova::testing {

// A TIFF block holding one IFD entry: orientation (0x0112) = value; big-endian ("MM") unless
// little_endian ("II"), as cameras write either.
inline std::vector<unsigned char> exif_orientation_block(int value, bool little_endian = false) {
    // Both layouts take 26 bytes: 8 of header, 2 for the entry count, 12 for the entry and 4 for a
    // zero next-directory offset. A SHORT sits at the start of its 4-byte value field, so v is the
    // first byte there in "II" order and the second in "MM" order.
    const auto v = static_cast<unsigned char>(value);
    if (little_endian) return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, v, 0, 0, 0, 0, 0, 0, 0};
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, v, 0, 0, 0, 0, 0, 0};
}

// The JPEG with an APP1 Exif segment carrying the orientation right after its start marker.
inline std::vector<unsigned char> with_orientation_exif(const std::vector<unsigned char>& jpeg, int value,
                                                        bool little_endian = false) {
    const std::vector<unsigned char> block = exif_orientation_block(value, little_endian);
    // The segment length counts its own 2 bytes and the 6 of the Exif identifier, but not the
    // marker: 2 + 6 + 26 = 34.
    const std::size_t length = 2 + 6 + block.size();
    const unsigned char head[] = {0xFF,
                                  0xE1,
                                  static_cast<unsigned char>(length >> 8),
                                  static_cast<unsigned char>(length & 0xFF),
                                  'E',
                                  'x',
                                  'i',
                                  'f',
                                  0,
                                  0};
    std::vector<unsigned char> out;
    out.reserve(jpeg.size() + 2 + length);
    // The first two bytes are the start marker, which must stay in front of every segment.
    for (std::size_t i = 0; i < 2; ++i) out.push_back(jpeg[i]);
    for (unsigned char c : head) out.push_back(c);
    for (unsigned char c : block) out.push_back(c);
    for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
    return out;
}

// The CRC-32 that PNG chunks carry, computed bit by bit without a table. 0u - (c & 1u) is all ones
// when the low bit is set and zero otherwise, so the polynomial is mixed in only for a set bit.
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
    // The length field counts the data alone. Its last byte suffices, as the block has 26 bytes.
    std::vector<unsigned char> chunk = {0, 0, 0, static_cast<unsigned char>(block.size()), 'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), block.begin(), block.end());
    // The checksum covers type and data but not the length, so the first 4 bytes are skipped: 30
    // of the 34 are summed.
    const std::uint32_t crc = png_crc(chunk.data() + 4, chunk.size() - 4);
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<unsigned char>(crc >> s));
    std::vector<unsigned char> out;
    out.reserve(png.size() + chunk.size());
    // 33 is the 8-byte signature plus a 25-byte IHDR chunk (length 4, type 4, data 13, checksum
    // 4).
    for (std::size_t i = 0; i < 33; ++i) out.push_back(png[i]);  // signature and IHDR
    for (unsigned char c : chunk) out.push_back(c);
    for (std::size_t i = 33; i < png.size(); ++i) out.push_back(png[i]);
    return out;
}

// A simple (VP8L or VP8) WebP turned into the extended form with an EXIF chunk carrying the
// orientation; width and height are the picture's.
inline std::vector<unsigned char> with_orientation_exif_webp(const std::vector<unsigned char>& webp, int width,
                                                             int height, int value, bool little_endian = false) {
    // Appends the low n bytes of v, least significant first, as RIFF wants: le(b, 10, 4) adds 10,
    // 0, 0, 0.
    const auto le = [](std::vector<unsigned char>& b, unsigned v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
    };
    std::vector<unsigned char> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    // The VP8X payload is always 10 bytes: 1 of flags, 3 reserved, 3 for the width and 3 for the
    // height.
    le(body, 10, 4);
    body.push_back(0x08);  // EXIF present
    le(body, 0, 3);
    // The format stores each dimension minus one: a width of 400 is written as 399, bytes 0x8F,
    // 0x01, 0x00.
    le(body, unsigned(width - 1), 3);
    le(body, unsigned(height - 1), 3);
    // Skips the old 12-byte file header ("RIFF", size, "WEBP"), which is written anew here.
    for (std::size_t i = 12; i < webp.size(); ++i) body.push_back(webp[i]);  // the image chunk
    const std::vector<unsigned char> block = exif_orientation_block(value, little_endian);
    for (char c : {'E', 'X', 'I', 'F'}) body.push_back(static_cast<unsigned char>(c));
    // RIFF chunks are padded to an even size; the 26-byte block needs no padding.
    le(body, unsigned(block.size()), 4);
    for (unsigned char c : block) body.push_back(c);
    std::vector<unsigned char> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after itself, starting with "WEBP", which is exactly body.
    le(out, unsigned(body.size()), 4);
    for (unsigned char c : body) out.push_back(c);
    return out;
}

// One Exif entry: its tag, type (2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED) and value
// bytes, big-endian.
struct ExifEntry {
    std::uint16_t tag;
    std::uint16_t type;
    // Already in file byte order. exif_block derives the entry's count from this size and moves
    // values over 4 bytes out of the directory.
    std::vector<unsigned char> value;
};

inline ExifEntry exif_text(std::uint16_t tag, const std::string& text) {
    std::vector<unsigned char> value(text.begin(), text.end());
    // The terminating zero is part of an ASCII value and its count: "abc" gives 4 bytes, which
    // still fit inside the entry.
    value.push_back(0);
    return {tag, 2, value};
}

// A big-endian TIFF block as cameras write it: the main directory, then (when not empty) the
// Exif and GPS directories it points to, and a second directory holding thumbnail_jpeg.
inline std::vector<unsigned char> exif_block(std::vector<ExifEntry> main, const std::vector<ExifEntry>& exif,
                                             const std::vector<ExifEntry>& gps,
                                             const std::vector<unsigned char>& thumbnail_jpeg = {}) {
    const auto u32 = [](std::uint32_t v) {
        return std::vector<unsigned char>{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    };
    // Entries are written in the order given, without sorting, and the pointer entries follow the
    // caller's own in the main directory.
    std::vector<std::vector<ExifEntry>> dirs{main};
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte offset to the next: 3 entries
    // take 42 bytes.
    const auto ifd_size = [](std::size_t n) { return 2 + 12 * n + 4; };
    // Pointers first, as placeholders: the offsets follow from the sizes.
    if (!exif.empty()) dirs[0].push_back({0x8769, 4, u32(0)});
    if (!gps.empty()) dirs[0].push_back({0x8825, 4, u32(0)});
    // Index 0 is the main directory, so 0 can mean "absent" for the others.
    const std::size_t exif_dir = exif.empty() ? 0 : dirs.size();
    if (!exif.empty()) dirs.push_back(exif);
    const std::size_t gps_dir = gps.empty() ? 0 : dirs.size();
    if (!gps.empty()) dirs.push_back(gps);
    const std::size_t thumb_dir = thumbnail_jpeg.empty() ? 0 : dirs.size();
    if (!thumbnail_jpeg.empty())
        dirs.push_back(
            {{0x0103, 3, {0, 6, 0, 0}}, {0x0201, 4, u32(0)}, {0x0202, 4, u32(std::uint32_t(thumbnail_jpeg.size()))}});
    std::vector<std::size_t> offsets;
    // Directories lie back to back after the 8-byte header: if the main one has 2 entries (30
    // bytes), the next starts at 38.
    std::size_t at = 8;
    for (const auto& d : dirs) {
        offsets.push_back(at);
        at += ifd_size(d.size());
    }
    // Adds up the long values, each padded to an even size (5 bytes take 6), to find where the
    // thumbnail starts. The padding must match the writing loop below, or the thumbnail offset
    // would be wrong.
    std::size_t data = at;
    for (auto& d : dirs)
        for (auto& e : d)
            if (e.value.size() > 4) data += e.value.size() + (e.value.size() & 1);
    const std::size_t thumbnail_at = data;
    for (auto& e : dirs[0]) {
        if (e.tag == 0x8769) e.value = u32(std::uint32_t(offsets[exif_dir]));
        if (e.tag == 0x8825) e.value = u32(std::uint32_t(offsets[gps_dir]));
    }
    // Entry 1 is the thumbnail's offset tag, so the order of the three entries pushed above
    // matters.
    if (thumb_dir) dirs[thumb_dir][1].value = u32(std::uint32_t(thumbnail_at));
    std::vector<unsigned char> out = {'M', 'M', 0, 42, 0, 0, 0, 8};
    std::vector<unsigned char> values;
    // Long values start right after the last directory; value_at grows in step with values, so
    // each offset matches its bytes.
    std::size_t value_at = at;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        const auto& d = dirs[k];
        out.push_back(static_cast<unsigned char>(d.size() >> 8));
        out.push_back(static_cast<unsigned char>(d.size()));
        for (const auto& e : d) {
            const std::size_t unit = e.type == 3 ? 2 : e.type == 4 ? 4 : e.type == 5 ? 8 : 1;
            // The count is in units of the type: 24 bytes of RATIONAL give 3. A 4-byte SHORT is
            // taken as one padded value, so {0, 6, 0, 0} counts 1, and two SHORTs cannot be passed
            // that way.
            const std::size_t count = e.type == 3 && e.value.size() == 4 ? 1 : e.value.size() / unit;
            for (unsigned char c : {static_cast<unsigned char>(e.tag >> 8), static_cast<unsigned char>(e.tag),
                                    static_cast<unsigned char>(e.type >> 8), static_cast<unsigned char>(e.type)})
                out.push_back(c);
            for (unsigned char c : u32(std::uint32_t(count))) out.push_back(c);
            if (e.value.size() <= 4) {
                for (std::size_t i = 0; i < 4; ++i) out.push_back(i < e.value.size() ? e.value[i] : 0);
            } else {
                for (unsigned char c : u32(std::uint32_t(value_at))) out.push_back(c);
                values.insert(values.end(), e.value.begin(), e.value.end());
                if (e.value.size() & 1) values.push_back(0);
                value_at += e.value.size() + (e.value.size() & 1);
            }
        }
        // Only the main directory links onward, to the thumbnail's. The Exif and GPS directories
        // are reached through their pointer entries and end with 0.
        const std::uint32_t next = (k == 0 && thumb_dir) ? std::uint32_t(offsets[thumb_dir]) : 0;
        for (unsigned char c : u32(next)) out.push_back(c);
    }
    // Values, then thumbnail: the order the offsets were computed for.
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), thumbnail_jpeg.begin(), thumbnail_jpeg.end());
    return out;
}

// The JPEG with a segment (marker 0xE0 to 0xEF or 0xFE) holding payload right after its start.
inline std::vector<unsigned char> with_segment(const std::vector<unsigned char>& jpeg, unsigned char marker,
                                               const std::vector<unsigned char>& payload) {
    // Counts its own 2 bytes but not the marker. It is written as 16 bits, so a payload may hold
    // at most 65533 bytes.
    const std::size_t length = payload.size() + 2;
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    for (unsigned char c : {static_cast<unsigned char>(0xFF), marker, static_cast<unsigned char>(length >> 8),
                            static_cast<unsigned char>(length & 0xFF)})
        out.push_back(c);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An APP1 Exif segment's payload for a TIFF block.
inline std::vector<unsigned char> exif_payload(const std::vector<unsigned char>& block) {
    // The result goes to with_segment with marker 0xE1.
    std::vector<unsigned char> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), block.begin(), block.end());
    return payload;
}

// An APP1 XMP segment's payload.
inline std::vector<unsigned char> xmp_payload(const std::string& packet) {
    const std::string head = "http://ns.adobe.com/xap/1.0/";
    std::vector<unsigned char> payload(head.begin(), head.end());
    // The zero ends the identifier, which tells XMP from Exif under the same APP1 marker.
    payload.push_back(0);
    payload.insert(payload.end(), packet.begin(), packet.end());
    return payload;
}

}  // namespace gizlova::testing
