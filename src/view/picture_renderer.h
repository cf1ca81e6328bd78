#pragma once

// Resamples a photo to its display size for the canvas, one area at a time. The pixels of an
// area are those of the same area of the whole resampled picture, so the canvas can draw only
// what is visible at high zoom and keep a picture while only its position changes.
// Plain C++ over OpenCV; used on the UI thread.

#include <vector>

#include <opencv2/core.hpp>

namespace gizlova {

class PictureRenderer {
public:
    // Starts over with a new source photo (8-bit RGB); the Mat is kept, not copied.
    void set_source(const cv::Mat& rgb);
    // True when rgb is the very buffer set last (same data, same size).
    bool has_source(const cv::Mat& rgb) const;
    void clear();

    // The area of the source resampled to display_width x display_height (three-lobe Lanczos,
    // widened by the reduction so it averages, after a box pre-reduction by powers of two for
    // strong reductions), as 32-bit pixels in the
    // byte order B, G, R, 255 (a QImage::Format_RGB32 buffer).
    cv::Mat render(int display_width, int display_height, const cv::Rect& area);
    // The same into out, whose buffer is reused when it already has the area's size.
    void render(int display_width, int display_height, const cv::Rect& area, cv::Mat& out);

private:
    const cv::Mat& level_for(int display_width, int display_height);

    cv::Mat source_;
    std::vector<cv::Mat> levels_;  // levels_[k]: the source halved k + 1 times
};

}  // namespace gizlova
