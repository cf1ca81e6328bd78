#include "imaging/color_profile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <lcms2.h>
#include <zlib.h>

namespace gizlova {

namespace {

using Bytes = std::vector<unsigned char>;

bool has(const unsigned char* p, size_t size, size_t at, const char* text, size_t n) {
    return at <= size && n <= size - at && std::memcmp(p + at, text, n) == 0;
}

// No profile is larger than a photo may be; a limit keeps a hostile chunk from inflating without end.
constexpr size_t kMaxProfileBytes = 64u << 20;

Bytes jpeg_profile(const Bytes& b) {
    std::vector<Bytes> parts;
    size_t i = 2;
    const size_t n = b.size();
    while (i + 4 <= n && b[i] == 0xFF) {
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        const size_t length = (size_t(b[i + 2]) << 8) | b[i + 3];
        if (length < 2 || length > n - i - 2) break;
        const unsigned char* body = b.data() + i + 4;
        const size_t size = length - 2;
        if (marker == 0xE2 && size >= 14 && has(body, size, 0, "ICC_PROFILE\0", 12)) {
            const size_t seq = body[12], count = body[13];
            if (seq == 0 || count == 0 || seq > count) return {};
            if (parts.empty()) parts.resize(count);
            if (parts.size() != count || !parts[seq - 1].empty()) return {};
            parts[seq - 1].assign(body + 14, body + size);
        }
        i += 2 + length;
    }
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
        if (out.size() > kMaxProfileBytes) status = Z_MEM_ERROR;
        if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) status = Z_BUF_ERROR;  // cut short
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : Bytes();
}

Bytes png_profile(const Bytes& b) {
    size_t i = 8;
    while (i + 12 <= b.size()) {
        const size_t length = (size_t(b[i]) << 24) | (size_t(b[i + 1]) << 16) | (size_t(b[i + 2]) << 8) | b[i + 3];
        if (length > b.size() - i - 12) break;
        const unsigned char* body = b.data() + i + 8;
        if (has(b.data(), b.size(), i + 4, "iCCP", 4)) {
            // Keyword, its terminating zero, the compression method (0: zlib), the profile.
            const auto* end = static_cast<const unsigned char*>(std::memchr(body, 0, std::min<size_t>(length, 80)));
            if (!end || size_t(end - body) + 2 > length || end[1] != 0) return {};
            const size_t start = size_t(end - body) + 2;
            return inflate_all(body + start, length - start);
        }
        if (has(b.data(), b.size(), i + 4, "IDAT", 4)) break;  // the profile comes before the image data
        i += 12 + length;
    }
    return {};
}

Bytes webp_profile(const Bytes& b) {
    size_t i = 12;
    while (i + 8 <= b.size()) {
        const size_t length = size_t(b[i + 4]) | (size_t(b[i + 5]) << 8) | (size_t(b[i + 6]) << 16) | (size_t(b[i + 7]) << 24);
        if (length > b.size() - i - 8) break;
        if (has(b.data(), b.size(), i, "ICCP", 4)) return Bytes(b.begin() + long(i + 8), b.begin() + long(i + 8 + length));
        i += 8 + length + (length & 1);
    }
    return {};
}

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
    if (icc.size() < 132 || icc.size() > kMaxProfileBytes) return nullptr;
    Profile from(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    if (!from || cmsGetColorSpace(from.get()) != cmsSigRgbData) return nullptr;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    return Transform(
        cmsCreateTransform(from.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
}

}  // namespace

Bytes embedded_icc_profile(const Bytes& file) {
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return jpeg_profile(file);
    if (has(file.data(), file.size(), 0, "\x89PNG\r\n\x1a\n", 8)) return png_profile(file);
    if (has(file.data(), file.size(), 0, "RIFF", 4) && has(file.data(), file.size(), 8, "WEBP", 4)) return webp_profile(file);
    return {};
}

bool profile_needs_conversion(const Bytes& icc) {
    if (icc.empty()) return false;
    const Transform transform = to_srgb(icc);
    if (!transform) return false;
    // Colours across the cube, each channel at 0, 32, ..., 255: sRGB in any version maps them to
    // themselves within a level.
    std::vector<unsigned char> in, out;
    for (int r = 0; r <= 256; r += 32)
        for (int g = 0; g <= 256; g += 32)
            for (int b = 0; b <= 256; b += 32)
                for (int v : {r, g, b}) in.push_back(static_cast<unsigned char>(std::min(v, 255)));
    out.resize(in.size());
    cmsDoTransform(transform.get(), in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    for (size_t k = 0; k < in.size(); ++k)
        if (std::abs(int(in[k]) - int(out[k])) > 1) return true;
    return false;
}

void convert_to_srgb(cv::Mat& rgb, const Bytes& icc) {
    if (rgb.empty() || rgb.type() != CV_8UC3 || !profile_needs_conversion(icc)) return;
    const Transform transform = to_srgb(icc);
    if (!transform) return;
    for (int y = 0; y < rgb.rows; ++y) {
        unsigned char* row = rgb.ptr<unsigned char>(y);
        cmsDoTransform(transform.get(), row, row, cmsUInt32Number(rgb.cols));
    }
}

}  // namespace gizlova
