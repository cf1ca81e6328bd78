#pragma once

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

}  // namespace gizlova
