#pragma once

// Reading, normalising and writing photos. Plain functions, safe on any thread.

#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

// A failure to read or write a photo; what() is the text shown after the Turkish lead-in.
struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decodes a photo by its content (not its extension) and normalises it to 8-bit RGB
// (_normalize_to_rgb). Throws ImageError on any failure.
cv::Mat read_photo_rgb(const std::string& path);
// The same for bytes already in memory.
cv::Mat decode_photo_rgb(const std::vector<unsigned char>& bytes);

// Writes an RGB image, format by the file name's extension (JPEG quality 95 for .jpg/.jpeg in
// any letter case). Writes a temporary file in the same folder and renames it over the target,
// so a failure never destroys an existing file. No metadata is written. Throws ImageError.
void write_photo_rgb(const cv::Mat& rgb, const std::string& path);

}  // namespace gizlova
