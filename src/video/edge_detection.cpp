/*
 * Pads a frame with its own reflection, runs the caller's detector on that, then shifts the boxes
 * back and drops those lying mostly in the reflection.
 */
#include "video/edge_detection.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace gizlova {

int mirrored_border(int width, int height) {
    const int shorter = std::min(width, height);
    // A 1920x1080 frame gets 130 pixels; the inner max keeps clamp's bounds ordered for an empty
    // frame.
    return std::clamp(static_cast<int>(std::lround(kMirroredBorder * shorter)), 0, std::max(0, shorter - 1));
}

FaceList detect_with_mirrored_border(const std::function<FaceList(const cv::Mat&)>& detect, const cv::Mat& rgb) {
    const int border = mirrored_border(rgb.cols, rgb.rows);
    if (border == 0) return detect(rgb);
    cv::Mat framed;
    cv::copyMakeBorder(rgb, framed, border, border, border, border, cv::BORDER_REFLECT_101);
    FaceList faces;
    for (const FaceBox& f : detect(framed)) {
        const FaceBox b{f.x1 - border, f.y1 - border, f.x2 - border, f.y2 - border};
        const double w = std::min(b.x2, rgb.cols) - std::max(b.x1, 0), h = std::min(b.y2, rgb.rows) - std::max(b.y1, 0);
        const double area = double(b.x2 - b.x1) * (b.y2 - b.y1);
        // Two negative overlaps would multiply to a positive, hence both sign tests. A 100x100 box
        // with 20 columns inside covers 2000 of the 2500 needed and is dropped.
        if (w > 0 && h > 0 && w * h >= kMinShareInside * area) faces.push_back(b);
    }
    return faces;
}

}  // namespace gizlova
