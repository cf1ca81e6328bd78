#pragma once

#include "toolkit/ui_canvas.h"

namespace gizlova {

// Which canvas gestures reach the selection and drawing handlers: plain left-button ones.
// Shift with the left button pans the view and is bound with the shortcuts.
inline bool routes_to_canvas_press(const CanvasEvent& e) {
    return e.button == Qt::LeftButton && !(e.modifiers & Qt::ShiftModifier);
}
inline bool routes_to_canvas_drag(const CanvasEvent& e) {
    return (e.buttons & Qt::LeftButton) && !(e.modifiers & Qt::ShiftModifier);
}
inline bool routes_to_canvas_release(const CanvasEvent& e) { return e.button == Qt::LeftButton; }

}  // namespace gizlova
