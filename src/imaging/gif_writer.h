#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

// A single-frame GIF of an 8-bit RGB image: colours reduced to a 256-entry palette by
// libimagequant (dithered), written by giflib. Throws Error.
std::vector<unsigned char> encode_gif(const cv::Mat& rgb);

}  // namespace gizlova
