#pragma once

// Resamples a photo to its display size for the canvas, one area at a time. The pixels of an
// area are those of the same area of the whole resampled picture, so the canvas can draw only
// what is visible at high zoom and keep a picture while only its position changes.
// Plain C++ over OpenCV; used on the UI thread.

#include <vector>

#include <opencv2/core.hpp>

#include "view/view_layout.h"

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

// The part of the display-size picture of layout that falls on its canvas.
cv::Rect visible_area(const CanvasLayout& layout);

// The part of a laid-out picture that is on the canvas, resampled by PictureRenderer and kept
// while the source, the display size and that part stay: drawing the marks anew, or a repaint,
// resamples nothing.
class VisiblePicture {
public:
    // The pixels (B, G, R, 255) of source's visible part as laid out; empty when none is visible.
    // source is kept, not copied, until another one or clear().
    const cv::Mat& render(const cv::Mat& source, const CanvasLayout& layout);
    // Where the pixels lie in the display-size picture.
    const cv::Rect& area() const { return area_; }
    // How many times pixels were resampled.
    int renders() const { return renders_; }
    // Lets go of the source.
    void clear();

private:
    PictureRenderer renderer_;
    cv::Mat base_;
    cv::Rect area_;
    int display_width_ = 0;
    int display_height_ = 0;
    int renders_ = 0;
};

}  // namespace gizlova
