#pragma once

#include <vector>

#include "common/box.h"

namespace gizlova {

// A face region in pixels of the loaded photo: x1 < x2, y1 < y2 (right/bottom exclusive).
using FaceBox = Box<int>;

using FaceList = std::vector<FaceBox>;

// A rectangle by its corners in any number type (the network's relative boxes, the tiles' float
// boxes): the one box family.
template <typename Real>
using Corners = Box<Real>;

// The overlap of two face boxes, the measure of every duplicate test (a real division; every int
// is exact in a double, so no product overflows).
inline double _box_iou(const FaceBox& a, const FaceBox& b) {
    return box_iou(a, b);
}

}  // namespace gizlova
