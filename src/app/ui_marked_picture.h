#pragma once

// The photo with its rings as a canvas shows it: the part on the canvas resampled for the screen,
// the marks drawn over it at the screen's scale. The main canvas and the review windows draw
// through this, so a face looks the same in each.

#include <QImage>
#include <vector>

#include <opencv2/core.hpp>

#include "editing/overlay.h"
#include "view/picture_renderer.h"

namespace gizlova {

// The visible part of source (its place: picture.area()) with marks, whose rings and tags are
// `unit` screen pixels to the interface pixel. Null when no part is on the canvas. source may be
// a copy of the photo reduced for the screen: layout and marks are in photo pixels.
QImage marked_picture(VisiblePicture& picture, const cv::Mat& source, const CanvasLayout& layout,
                      const std::vector<OverlayMark>& marks, double unit);

}  // namespace gizlova
