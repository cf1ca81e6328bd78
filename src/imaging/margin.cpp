/*
 * Widens a box by a share of its own size and clips it to the photo, in doubles first and cut to
 * integers last.
 */
#include "imaging/margin.h"

#include <algorithm>

namespace gizlova {

Box<double> expand_face_box_exact(const FaceBox& box, double m, int width, int height) {
    const double mx = box.width() * m;
    const double my = box.height() * m;
    return {std::max(0.0, box.x1 - mx), std::max(0.0, box.y1 - my), std::min(double(width), box.x2 + mx),
            std::min(double(height), box.y2 + my)};
}

FaceBox _expand_face_box(const FaceBox& box, double m, int width, int height) {
    const Box<double> f = expand_face_box_exact(box, m, width, height);
    // Casting drops the fraction, so 10.6 becomes 10 and 80.9 becomes 80.
    return {static_cast<int>(f.x1), static_cast<int>(f.y1), static_cast<int>(f.x2), static_cast<int>(f.y2)};
}

}  // namespace gizlova
