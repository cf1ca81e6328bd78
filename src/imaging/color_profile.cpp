/*
 * Pulls the ICC profile out of a photo file's bytes and uses LittleCMS to bring RGB pixels to
 * sRGB. The file's signature picks the container reader, and the bytes found are what
 * profile_needs_conversion and convert_to_srgb take. Trouble on the way is not thrown by this
 * code: it becomes empty bytes or a null transform, and the pixels then stay as they are.
 */
#include "imaging/color_profile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <lcms2.h>
#include <zlib.h>

#include "imaging/file_segments.h"

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

// No profile is larger than a photo may be; a limit keeps a hostile chunk from inflating without end.
constexpr size_t kMaxProfileBytes = 64u << 20;

// Each segment carries its number, counted from 1, and the total, so the parts are put in their
// slots by number and joined only after the walk, whatever order the file has them in.
Bytes jpeg_profile(const Bytes& b) {
    std::vector<Bytes> parts;
    bool damaged = false;
    for_each_jpeg_segment(b, [&](unsigned char marker, const unsigned char* body, size_t size) {
        // 14 bytes are the 12 of the signature, its zero included, plus the number and the total.
        if (marker != 0xE2 || size < 14 || !bytes_at(body, size, 0, "ICC_PROFILE\0", 12)) return true;
        const size_t seq = body[12], count = body[13];
        // The assignment yields true, so the negation returns false: the flag is set and the walk
        // stops in one expression.
        if (seq == 0 || count == 0 || seq > count) return !(damaged = true);
        if (parts.empty()) parts.resize(count);
        // The first segment fixes the total; a later one that disagrees, or that fills a slot
        // already taken, spoils the whole profile.
        if (parts.size() != count || !parts[seq - 1].empty()) return !(damaged = true);
        parts[seq - 1].assign(body + 14, body + size);
        return true;
    });
    if (damaged) return {};
    Bytes profile;
    for (const Bytes& part : parts) {
        if (part.empty()) return {};  // a segment is missing
        profile.insert(profile.end(), part.begin(), part.end());
    }
    return profile;
}

Bytes inflate_all(const unsigned char* data, size_t size) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    Bytes out;
    unsigned char buffer[65536];
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        // Checked after each buffer, so the output passes the limit by at most 64 KiB. The status
        // only has to differ from Z_OK and Z_STREAM_END, to end the loop and discard the output.
        if (out.size() > kMaxProfileBytes) status = Z_MEM_ERROR;
        // A full buffer may mean more output is pending even with no input left, so only spare
        // room proves the stream was cut.
        if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) status = Z_BUF_ERROR;  // cut short
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : Bytes();
}

Bytes png_profile(const Bytes& b) {
    Bytes profile;
    for_each_png_chunk(b, [&](const unsigned char* type, const unsigned char* body, size_t length) {
        if (std::memcmp(type, "IDAT", 4) == 0) return false;  // the profile comes before the image data
        if (std::memcmp(type, "iCCP", 4) != 0) return true;
        // Keyword, its terminating zero, the compression method (0: zlib), the profile.
        const auto* end = static_cast<const unsigned char*>(std::memchr(body, 0, std::min<size_t>(length, 80)));
        // The length test must come before end[1] is read. For a 3-byte keyword the zero is at 3,
        // the method at 4 and the data starts at 5.
        if (end && size_t(end - body) + 2 <= length && end[1] == 0) {
            const size_t start = size_t(end - body) + 2;
            profile = inflate_all(body + start, length - start);
        }
        return false;
    });
    return profile;
}

Bytes webp_profile(const Bytes& b) {
    Bytes profile;
    for_each_riff_chunk(b, [&](const unsigned char* fourcc, const unsigned char* body, size_t length) {
        if (std::memcmp(fourcc, "ICCP", 4) != 0) return true;
        profile.assign(body, body + length);
        return false;
    });
    return profile;
}

// LittleCMS handles are plain void pointers, so these deleters let unique_ptr release them on
// every return path.
struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// The transform from an RGB profile to sRGB; null for anything else.
Transform to_srgb(const Bytes& icc) {
    // An ICC profile has a 128-byte header and a 4-byte tag count, so anything shorter cannot be
    // one.
    if (icc.size() < 132 || icc.size() > kMaxProfileBytes) return nullptr;
    Profile from(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    if (!from || cmsGetColorSpace(from.get()) != cmsSigRgbData) return nullptr;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    // The transform outlives both profiles, which close on return; LittleCMS does not need them
    // once it is made.
    return Transform(
        cmsCreateTransform(from.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
}

}  // namespace

Bytes embedded_icc_profile(const Bytes& file) {
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return jpeg_profile(file);
    if (bytes_at(file.data(), file.size(), 0, "\x89PNG\r\n\x1a\n", 8)) return png_profile(file);
    if (bytes_at(file.data(), file.size(), 0, "RIFF", 4) && bytes_at(file.data(), file.size(), 8, "WEBP", 4))
        return webp_profile(file);
    return {};
}

bool profile_needs_conversion(const Bytes& icc) {
    if (icc.empty()) return false;
    const Transform transform = to_srgb(icc);
    if (!transform) return false;
    // Colours across the cube, each channel at 0, 32, ..., 255: sRGB in any version maps them to
    // themselves within a level.
    std::vector<unsigned char> in, out;
    // Running to 256 and clamping brings in 255 itself: 9 values a channel, 729 colours in all.
    for (int r = 0; r <= 256; r += 32)
        for (int g = 0; g <= 256; g += 32)
            for (int b = 0; b <= 256; b += 32)
                for (int v : {r, g, b}) in.push_back(static_cast<unsigned char>(std::min(v, 255)));
    out.resize(in.size());
    cmsDoTransform(transform.get(), in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    // A channel going from 200 to 201 is taken as rounding; one going to 202 calls for conversion.
    for (size_t k = 0; k < in.size(); ++k)
        if (std::abs(int(in[k]) - int(out[k])) > 1) return true;
    return false;
}

void convert_to_srgb(cv::Mat& rgb, const Bytes& icc) {
    if (rgb.empty() || rgb.type() != CV_8UC3 || !profile_needs_conversion(icc)) return;
    const Transform transform = to_srgb(icc);
    if (!transform) return;
    // Converted one row at a time because a cv::Mat may have padding between rows; input and
    // output share a layout, so a row can be overwritten in place.
    for (int y = 0; y < rgb.rows; ++y) {
        unsigned char* row = rgb.ptr<unsigned char>(y);
        cmsDoTransform(transform.get(), row, row, cmsUInt32Number(rgb.cols));
    }
}

}  // namespace gizlova
