#pragma once

#include "imaging/face_box.h"

namespace gizlova {

// A region with real coordinates (the margin rule before truncation).
struct BoxF {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The margin rule: each side moves out by m (a fraction, 0.15 for 15%) of the box's own width
// (left, right) or height (top, bottom), clipped to the photo; not truncated.
BoxF expand_face_box_exact(const FaceBox& box, double m, int width, int height);
// The same, truncated to integers: the region that is anonymised.
FaceBox _expand_face_box(const FaceBox& box, double m, int width, int height);

}  // namespace gizlova
