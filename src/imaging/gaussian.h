#pragma once

#include <opencv2/core.hpp>

namespace gizlova {

// Gaussian blur of an 8-bit image (1 or 3 channels) whose radius is the standard deviation in
// pixels, edges extended. Above a small sigma it runs as three box filters of matched widths,
// whose cost does not depend on sigma. Safe on any thread.
void gaussian_blur(const cv::Mat& src, cv::Mat& dst, double sigma);

}  // namespace gizlova
