/*
 * Computes where a picture lies on the canvas and maps canvas points back to it, as pure functions
 * without shared state. canvas_to_image undoes the scale and offsets of compute_view_layout, so it
 * needs those of the layout actually drawn, with a scale other than 0.
 */
#include "view/view_layout.h"

#include <algorithm>

namespace gizlova {

std::pair<int, int> effective_canvas_size(int canvas_width, int canvas_height) {
    return {canvas_width <= 1 ? 800 : canvas_width, canvas_height <= 1 ? 600 : canvas_height};
}

ViewLayout compute_view_layout(int canvas_width, int canvas_height, int image_width, int image_height, double zoom,
                               int pan_x, int pan_y) {
    const auto [cw, ch] = effective_canvas_size(canvas_width, canvas_height);
    ViewLayout layout;
    const double fit = std::min(double(cw) / image_width, double(ch) / image_height) * 0.95;
    layout.scale = fit * zoom;
    layout.width = static_cast<int>(image_width * layout.scale);
    layout.height = static_cast<int>(image_height * layout.scale);
    // The difference is negative once the picture outgrows the canvas: -161 gives -81 here, where
    // plain integer division would give -80.
    layout.offset_x = floor_div(cw - layout.width, 2) + pan_x;
    layout.offset_y = floor_div(ch - layout.height, 2) + pan_y;
    return layout;
}

double zoomed_in(double zoom) { return std::min(zoom * kZoomStep, kZoomMax); }
double zoomed_out(double zoom) { return std::max(zoom / kZoomStep, kZoomMin); }

std::pair<double, double> canvas_to_image(double canvas_x, double canvas_y, double scale, int offset_x,
                                          int offset_y) {
    return {(canvas_x - offset_x) / scale, (canvas_y - offset_y) / scale};
}

}  // namespace gizlova
