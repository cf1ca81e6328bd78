#pragma once

// Detection on a video frame with a mirrored border. A face cut by the frame's edge is half a
// face to the detector, and a black border does not change that; mirrored, the part inside
// becomes a whole face again, which the detector finds far more often. Plain C++ over OpenCV.

#include <functional>

#include <opencv2/core.hpp>

#include "imaging/face_box.h"

namespace gizlova {

// Border on every side, as a share of the frame's shorter side: a face up to about a quarter of
// the frame's height cut to 40 % inside (a mirrored whole face of 80 % of its width, centred on
// the edge) fits inside it with room around it.
inline constexpr double kMirroredBorder = 0.12;
// A box with less of its area inside the frame is a mirror image of a face inside (a cut
// face's mirrored whole is centred on the edge: about half of it inside).
inline constexpr double kMinShareInside = 0.25;

// The border in pixels for a frame of this size (at most the shorter side less one).
int mirrored_border(int width, int height);

// Runs detect on the frame (RGB, 8 bits) with a mirrored border and returns its boxes in frame
// pixels, as found: a cut face's box reaches past the frame's edge (negative corners, or beyond
// the width or height). Boxes mostly outside the frame are left out.
FaceList detect_with_mirrored_border(const std::function<FaceList(const cv::Mat&)>& detect, const cv::Mat& rgb);

}  // namespace gizlova
