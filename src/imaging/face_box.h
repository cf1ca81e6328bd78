#pragma once

#include <algorithm>
#include <vector>

#include "common/box.h"

namespace gizlova {

// A face region in pixels of the loaded photo: x1 < x2, y1 < y2 (right/bottom exclusive).
using FaceBox = Box<int>;

using FaceList = std::vector<FaceBox>;

// The overlap of two face boxes, the measure of every duplicate test (a real division; every int
// is exact in a double, so no product overflows).
inline double _box_iou(const FaceBox& a, const FaceBox& b) { return box_iou(a, b); }

// Overlap above which the hybrid detection takes a later detector's box for a face already kept.
inline constexpr double kHybridMergeOverlap = 0.4;

// Appends each new box that overlaps no box already in base (earlier additions included)
// by more than threshold.
inline FaceList merge_faces(FaceList base, const FaceList& new_list, double threshold = kHybridMergeOverlap) {
    for (const FaceBox& n : new_list) {
        const bool duplicate =
            std::any_of(base.begin(), base.end(), [&](const FaceBox& b) { return _box_iou(n, b) > threshold; });
        if (!duplicate) base.push_back(n);
    }
    return base;
}

}  // namespace gizlova
