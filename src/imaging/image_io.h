#pragma once

// Reading, normalising and writing photos, and writing the files the programs hand the user.
// Plain functions, safe on any thread. Every failure is the engine's Error (common/error.h).
// The work is split by job: photo_format (what a file is, what its header says),
// bounded_read (reading without trusting the file), photo_decode, photo_encode, file_writing.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/atomic_file.h"
#include "common/error.h"

namespace gizlova {

// Photos whose header announces more pixels than this are refused before anything is allocated.
inline constexpr std::int64_t kMaxPhotoPixels = 250'000'000;
// Files larger than the most any format needs for that many pixels (uncompressed 16-bit RGBA,
// 8 bytes a pixel, plus headers) are refused before they are read. Below 2 GiB, so every length
// fits the decoders' int sizes.
inline constexpr std::uint64_t kMaxPhotoFileBytes = std::uint64_t(kMaxPhotoPixels) * 8 + (64u << 20);
static_assert(kMaxPhotoFileBytes < 0x7FFFFFFFu);

// A decoded photo before normalisation.
struct DecodedImage {
    // 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGB + alpha) channels, 8 or 16 bits, RGB order.
    cv::Mat pixels;
    // True when the fourth channel is real per-pixel opacity (an RGBA photo). False when it only
    // marks a transparent palette entry or a grey+alpha photo: such alpha is dropped.
    bool rgba = false;
};

// Decodes by content (not by extension): first frame of an animation, turned upright by the
// file's orientation tag. A JPEG that lacks only its end-of-image marker is complete; one whose
// data libjpeg finds damaged is not, wherever it ends. Throws Error for anything that is
// not a complete, decodable photo.
DecodedImage decode_photo(const std::vector<unsigned char>& bytes);

// The normalisation rule: RGBA is composited over white through its alpha; every other mode is
// converted plainly (alpha dropped, grey to three equal channels, 16 bits scaled to 8).
cv::Mat _normalize_to_rgb(const DecodedImage& image);

// Width and height announced by the header of a known format, or {-1, -1} when unknown.
// Throws Error when the header is there but damaged.
std::pair<std::int64_t, std::int64_t> probe_photo_size(const std::vector<unsigned char>& bytes);

// Decodes a photo by its content (not its extension) and normalises it to 8-bit RGB
// (_normalize_to_rgb). Only a regular file is read (a FIFO or a device is refused without
// blocking), and only up to kMaxPhotoFileBytes; the size its header announces is checked before
// the rest is read (over kMaxPhotoPixels, or a JPEG or BMP far larger than its pixels need, is
// refused unread). Throws Error on any failure, its text naming the file:
// "Fotoğraf okunamadı: {path} ({reason in plain words}: {English reason})".
cv::Mat read_photo_rgb(const std::string& path);
// A photo read to be shown smaller than it is: a JPEG is decoded at the smallest of libjpeg's
// scales (1/8, 1/4, 1/2) that keeps at least min_side pixels on its longer side, so a large
// photo is never held whole; other formats, and JPEGs too small to reduce, are read whole. The
// same checks and errors as read_photo_rgb.
struct ReducedPhoto {
    cv::Mat rgb;  // upright 8-bit RGB, at least min_side on its longer side unless the photo is smaller
    cv::Size full_size;  // the photo's own upright size
};
ReducedPhoto read_photo_rgb_reduced(const std::string& path, int min_side);
// The same for bytes already in memory.
cv::Mat decode_photo_rgb(const std::vector<unsigned char>& bytes);
// The same, its Error naming the file the bytes came from, as read_photo_rgb's does.
cv::Mat decode_photo_rgb(const std::vector<unsigned char>& bytes, const std::string& path);
// A photo file's bytes, read as read_photo_rgb reads them: a regular file only, never blocking,
// at most kMaxPhotoFileBytes. Throws Error.
std::vector<unsigned char> read_photo_file(const std::string& path);

// Encodes an RGB image in the format named by an extension such as ".png" or ".JPG"
// (JPEG quality 95 for .jpg/.jpeg in any letter case; GIF as one frame of 256 quantised
// colours). No metadata. Throws Error.
//
// source: the bytes of the photo file rgb was made from (read_photo_file), or null. When it is
// a JPEG and the output is one too, the output keeps the source's own DCT coefficients for every
// MCU whose pixels rgb still has as read, and encodes only the others anew with the source's
// quantisation tables (encode_jpeg_keeping_untouched); a source that cannot be kept that way
// (see there) is encoded whole as without it.
std::vector<unsigned char> encode_photo_rgb(const cv::Mat& rgb, const std::string& extension,
                                            const std::vector<unsigned char>* source = nullptr);

// Writes an RGB image, format by the file name's extension (JPEG quality 95 for .jpg/.jpeg in
// any letter case; source as for encode_photo_rgb). Writes a temporary file of its own in the
// same folder and renames it over the target, so a failure never destroys an existing file,
// concurrent writers never share a temporary file, and a symlink named like the target is
// replaced itself, never written through. No metadata is written. Throws Error:
// "Fotoğraf kaydedilemedi: {path} (...)". Returns the bytes written (what a record hashes).
std::vector<unsigned char> write_photo_rgb(const cv::Mat& rgb, const std::string& path,
                                           const std::vector<unsigned char>* source = nullptr);

// Writes bytes to path the same way (an AtomicFile): an exclusively created temporary file in
// the target's folder, renamed over it; an existing regular file keeps its permissions. Throws
// Error.
void write_file_replacing(const std::string& path, const std::vector<unsigned char>& data);

// Writes a file the user named for a report or a list (a JSON report, a faces file): a new
// path or a regular file as write_file_replacing does; a character device or a FIFO, or a link
// to one (/dev/null, /dev/stdout on a pipe or a terminal), is written through and never
// replaced, and so is a link to the file standard output or standard error is open on (the
// caller flushes its own streams first). Any other link is replaced itself; a block device, a
// socket or a folder is refused. Throws Error.
void write_report_file(const std::string& path, const std::vector<unsigned char>& data);
// Whether write_report_file writes through path rather than replacing it (so the folder it is
// in need not be writable).
bool report_written_through(const std::string& path);

// A small file's bytes (a faces file, say): a regular file only, never blocking on a FIFO, at
// most max_bytes, whatever the file claims or turns out to hold. Throws Error whose reason
// says which of these it is.
std::vector<unsigned char> read_regular_file(const std::string& path, std::uint64_t max_bytes);

}  // namespace gizlova
