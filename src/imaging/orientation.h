#pragma once

// The orientation tag photos carry (Exif tag 0x0112): cameras store the pixels as the sensor
// read them and note how to turn them upright.

#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

// The orientation (1 to 8) noted in a JPEG's Exif block, a PNG's eXIf chunk or a WebP's EXIF
// chunk; 1 (as stored) when there is none or it cannot be read.
int photo_orientation(const std::vector<unsigned char>& bytes);

// The orientation read from a TIFF-structured Exif block ("II*\0" or "MM\0*" first), or 1.
int exif_block_orientation(const unsigned char* data, size_t size);

// Turns stored pixels upright for an orientation value; 1 and unknown values leave them as they
// are. Works for any channel count and depth.
cv::Mat apply_orientation(const cv::Mat& pixels, int orientation);

}  // namespace gizlova
