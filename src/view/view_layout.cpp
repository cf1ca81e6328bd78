/*
 * Fits a picture into the canvas and maps canvas points back onto it. compute_view_layout gives
 * the scale and offset that canvas_to_image undoes, and pan_about_point uses both to hold one
 * photo point still through a zoom. A pan in progress lives in the caller's ViewState; nothing is
 * kept here between calls.
 */
#include "view/view_layout.h"

#include <algorithm>
#include <cmath>

namespace gizlova {

std::pair<int, int> effective_canvas_size(int canvas_width, int canvas_height) {
    return {canvas_width <= 1 ? 800 : canvas_width, canvas_height <= 1 ? 600 : canvas_height};
}

// A 400x300 photo on an 800x600 canvas at zoom 1 without pan gets scale 1.9, size 760x570 and
// offset (20, 15). Both image sides are divisors, so they must be above zero.
ViewLayout compute_view_layout(int canvas_width, int canvas_height, int image_width, int image_height, double zoom,
                               int pan_x, int pan_y) {
    const auto [cw, ch] = effective_canvas_size(canvas_width, canvas_height);
    ViewLayout layout;
    const double fit = std::min(double(cw) / image_width, double(ch) / image_height) * 0.95;
    layout.scale = fit * zoom;
    layout.width = static_cast<int>(image_width * layout.scale);
    layout.height = static_cast<int>(image_height * layout.scale);
    layout.offset_x = floor_div(cw - layout.width, 2) + pan_x;
    layout.offset_y = floor_div(ch - layout.height, 2) + pan_y;
    return layout;
}

double zoomed_in(double zoom) { return std::min(zoom * kZoomStep, kZoomMax); }
double zoomed_out(double zoom) { return std::max(zoom / kZoomStep, kZoomMin); }

std::pair<int, int> pan_about_point(int canvas_width, int canvas_height, int image_width, int image_height, double zoom,
                                    int pan_x, int pan_y, double new_zoom, double x, double y) {
    const ViewLayout before =
        compute_view_layout(canvas_width, canvas_height, image_width, image_height, zoom, pan_x, pan_y);
    const auto [px, py] = canvas_to_image(x, y, before.scale, before.offset_x, before.offset_y);
    // A layout's offset is its centring plus the pan, so laying out with pan 0 gives the centring
    // to subtract from where the corner has to be.
    const ViewLayout centred =
        compute_view_layout(canvas_width, canvas_height, image_width, image_height, new_zoom, 0, 0);
    return {static_cast<int>(std::lround(x - px * centred.scale)) - centred.offset_x,
            static_cast<int>(std::lround(y - py * centred.scale)) - centred.offset_y};
}

void begin_pan(ViewState& view, int x, int y) {
    view.is_panning = true;
    view.pan_start_x = x;
    view.pan_start_y = y;
}

bool pan_to(ViewState& view, int x, int y) {
    if (!view.is_panning) return false;
    view.pan_offset_x += x - view.pan_start_x;
    view.pan_offset_y += y - view.pan_start_y;
    // Moving the start makes the next step count only new movement: 10 to 15 to 18 adds 5, then 3.
    view.pan_start_x = x;
    view.pan_start_y = y;
    return true;
}

std::pair<double, double> canvas_to_image(double canvas_x, double canvas_y, double scale, int offset_x, int offset_y) {
    return {(canvas_x - offset_x) / scale, (canvas_y - offset_y) / scale};
}

}  // namespace gizlova
