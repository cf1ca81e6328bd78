#pragma once

// The one rectangle of the program: corners x1 < x2, y1 < y2 (right and bottom exclusive), in
// whole pixels (FaceBox) or in real numbers (the network's relative boxes, the tiles' boxes, a
// track's smoothed box). Scored detections and review entries hold a box; they are not boxes.

#include <algorithm>
#include <type_traits>

namespace gizlova {

template <typename T>
struct Box {
    T x1{};
    T y1{};
    T x2{};
    T y2{};

    T width() const { return x2 - x1; }
    T height() const { return y2 - y1; }
    bool empty() const { return !(x2 > x1) || !(y2 > y1); }
    // The same corners in another number type (a plain conversion; round before for integers).
    template <typename U>
    Box<U> as() const {
        return {static_cast<U>(x1), static_cast<U>(y1), static_cast<U>(x2), static_cast<U>(y2)};
    }
    friend bool operator==(const Box&, const Box&) = default;
};

// Intersection over union, computed in Calc (by default the corners' own type when real, double
// for whole pixels, where every int is exact and no product overflows). 0 when the rectangles do
// not overlap: boxes that only touch along an edge, an empty box and a NaN corner all give 0.
template <typename T, typename Calc = std::conditional_t<std::is_floating_point_v<T>, T, double>>
Calc box_iou(const Box<T>& a, const Box<T>& b) {
    const Calc iw = std::min<Calc>(a.x2, b.x2) - std::max<Calc>(a.x1, b.x1);
    const Calc ih = std::min<Calc>(a.y2, b.y2) - std::max<Calc>(a.y1, b.y1);
    if (!(iw > Calc(0)) || !(ih > Calc(0))) return Calc(0);
    const Calc inter = iw * ih;
    const Calc uni = (Calc(a.x2) - Calc(a.x1)) * (Calc(a.y2) - Calc(a.y1)) +
                     (Calc(b.x2) - Calc(b.x1)) * (Calc(b.y2) - Calc(b.y1)) - inter;
    return uni > Calc(0) ? inter / uni : Calc(0);
}

// What a region shows. Only faces are found today; the kind travels with every region so that
// other kinds (licence plates, text) have a place.
enum class RegionKind { Face };

}  // namespace gizlova
