#pragma once

// What a photo file is, by its first bytes, and what its header announces. One header walker
// per format serves both the early check of a file being read (a prefix, never throwing) and
// the check of the whole file (throwing PhotoFault where the header is cut or damaged).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gizlova {

enum class PhotoFormat { Unknown, Png, Jpeg, Gif, Bmp, WebP, Tiff };

PhotoFormat photo_format(const unsigned char* bytes, std::size_t n);
inline PhotoFormat photo_format(const std::vector<unsigned char>& bytes) {
    return photo_format(bytes.data(), bytes.size());
}

// What a header announces.
struct PhotoHeader {
    // NeedMore: the prefix ends before the size (a prefix walk only). Unknown: a format whose
    // size the header does not tell, or a prefix that is damaged (left to the whole walk).
    enum State { Known, NeedMore, Unknown } state = Unknown;
    std::int64_t width = -1, height = -1;
    // JPEG: the stream ends in entropy-coded data, so at best only the end-of-image marker is
    // missing (a whole walk only).
    bool ends_in_scan = false;
};

// The header of bytes [0, n). With whole, bytes are the entire file: the walk checks what the
// decoders would paper over (a JPEG cut anywhere but in its scan data or without a frame
// header, a GIF whose first frame is cut) and throws PhotoFault for a cut or damaged header.
// Without, bytes are a prefix and nothing is thrown.
PhotoHeader walk_photo_header(const unsigned char* bytes, std::size_t n, bool whole);

// JPEG and BMP hold one picture, so their size is bounded by their pixels; animations and
// multi-page files are not.
inline bool single_picture(PhotoFormat format) { return format == PhotoFormat::Jpeg || format == PhotoFormat::Bmp; }

}  // namespace gizlova
