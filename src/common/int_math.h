#pragma once

// Integer arithmetic the view's layout and the styles' drawing share.

namespace gizlova {

// Division rounded towards minus infinity (-7 / 2 = -4).
constexpr int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace gizlova
