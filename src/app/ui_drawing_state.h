#pragma once

// The state of manual drawing on the canvas: whether drawing mode is on, where the drag began
// and the oval that follows the pointer.

#include <optional>

#include "toolkit/ui_canvas.h"

namespace gizlova {

struct DrawingState {
    bool drawing_mode = false;
    // The press that began the oval, in canvas coordinates; empty between drags.
    std::optional<double> draw_start_x;
    std::optional<double> draw_start_y;
    Canvas::ItemId current_rect = 0;  // the oval being drawn; 0 when none
    // A pan begun with Shift and the left button; the left release ends it, not a drawing.
    bool left_pan_active_ = false;
    // Where the pointer is over the canvas (canvas coordinates), for the Delete key.
    bool pointer_on_canvas = false;
    double pointer_x = 0, pointer_y = 0;
    // The face last clicked on the canvas or in the list; -1 when none or the list changed since.
    int last_clicked_face = -1;
};

}  // namespace gizlova
