#pragma once

#include <algorithm>
#include <vector>

namespace gizlova {

// A face region in pixels of the loaded photo: x1 < x2, y1 < y2 (right/bottom exclusive).
struct FaceBox {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;

    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
    friend bool operator==(const FaceBox&, const FaceBox&) = default;
};

using FaceList = std::vector<FaceBox>;

// A rectangle by its corners in any number type: the network's relative boxes and the tiles'
// float boxes as well as FaceBox.
template <typename Real>
struct Corners {
    Real x1, y1, x2, y2;
};

// Intersection over union, computed in Real. 0 when the rectangles do not overlap: boxes that only
// touch along an edge, or an empty box, give 0. A NaN corner gives 0 too.
template <typename Real>
Real box_iou(const Corners<Real>& a, const Corners<Real>& b) {
    const Real iw = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
    const Real ih = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
    if (iw <= Real(0) || ih <= Real(0)) return Real(0);
    const Real inter = iw * ih;
    const Real uni = (a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter;
    return uni > Real(0) ? inter / uni : Real(0);
}

// The overlap of two face boxes, the measure of every duplicate test (a real division; every int
// is exact in a double, so no product overflows).
inline double _box_iou(const FaceBox& a, const FaceBox& b) {
    return box_iou<double>({double(a.x1), double(a.y1), double(a.x2), double(a.y2)},
                           {double(b.x1), double(b.y1), double(b.x2), double(b.y2)});
}

}  // namespace gizlova
