#pragma once

#include "imaging/face_box.h"

namespace gizlova {

// The margin rule: each side moves out by m (a fraction, 0.15 for 15%) of the box's own width
// (left, right) or height (top, bottom), clipped to the photo; not truncated (in doubles, so
// that the truncation below sees the exact sums).
Box<double> expand_face_box_exact(const FaceBox& box, double m, int width, int height);
// The same, truncated to integers: the region that is anonymised.
FaceBox _expand_face_box(const FaceBox& box, double m, int width, int height);

}  // namespace gizlova
