#pragma once

// The image part of an edit-history snapshot: the current result held as JPEG bytes
// (quality 85), a fraction of its raw size. Plain functions, safe on any thread.

#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

constexpr int kSnapshotJpegQuality = 85;

// JPEG bytes of an 8-bit RGB image; empty for an empty image. Throws cv::Exception when the
// encoder fails.
std::vector<unsigned char> encode_snapshot_jpeg(const cv::Mat& rgb);
// The RGB image held by such bytes; an empty image when they do not decode.
cv::Mat decode_snapshot_jpeg(const std::vector<unsigned char>& jpeg);

// True when a and b are the same buffer with the same shape (not merely equal pixels).
bool is_same_image(const cv::Mat& a, const cv::Mat& b);

}  // namespace gizlova
