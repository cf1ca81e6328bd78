#pragma once

// The arithmetic of the canvas view, free of widgets: fitting a picture to the canvas, the
// zoom steps and the conversion from canvas to photo coordinates.

#include <utility>

#include "common/int_math.h"

namespace gizlova {

inline constexpr double kZoomStep = 1.2;
inline constexpr double kZoomMin = 0.1;
inline constexpr double kZoomMax = 10.0;

// Where and how large a picture is drawn, in canvas pixels.
struct ViewLayout {
    double scale = 1.0;  // canvas pixels per photo pixel
    int width = 0;  // display size, truncated
    int height = 0;
    int offset_x = 0;  // canvas position of the picture's top-left corner
    int offset_y = 0;

    // Nothing is drawn below one pixel in either direction.
    bool drawable() const { return width >= 1 && height >= 1; }
};

// How the window's canvas shows the photo: the zoom and pan the user chose, the layout last
// drawn (scale and offset, for mapping clicks back to the photo) and a pan in progress.
struct ViewState {
    // The layout last drawn: canvas pixels per photo pixel and the picture's top-left corner.
    double display_scale{1.0};
    int display_offset_x{0};
    int display_offset_y{0};
    // The user's zoom factor and pan shift (canvas pixels).
    double zoom_level{1.0};
    int pan_offset_x{0};
    int pan_offset_y{0};
    // A pan in progress and where its last step ended.
    bool is_panning{false};
    int pan_start_x{0};
    int pan_start_y{0};
};

// A layout together with the canvas size it was made for.
struct CanvasLayout : ViewLayout {
    int canvas_width = 0;
    int canvas_height = 0;
};

// The canvas size as used for the layout: a side of 1 or less (not laid out yet) counts as
// 800 (width) or 600 (height).
std::pair<int, int> effective_canvas_size(int canvas_width, int canvas_height);

// Fit x 0.95 x zoom, centred with floor division, shifted by the pan offset.
ViewLayout compute_view_layout(int canvas_width, int canvas_height, int image_width, int image_height, double zoom,
                               int pan_x, int pan_y);

double zoomed_in(double zoom);  // one step in, at most 10.0
double zoomed_out(double zoom);  // one step out, at least 0.1

// The pan that keeps the photo point under the canvas point (x, y) where it is when the zoom
// goes from zoom to new_zoom; the rest as for compute_view_layout.
std::pair<int, int> pan_about_point(int canvas_width, int canvas_height, int image_width, int image_height, double zoom,
                                    int pan_x, int pan_y, double new_zoom, double x, double y);

// A pan with a held button: begin_pan notes where the pointer is, pan_to moves the picture with
// it (false, moving nothing, when no pan is in progress), end_pan ends it.
void begin_pan(ViewState& view, int x, int y);
bool pan_to(ViewState& view, int x, int y);
inline void end_pan(ViewState& view) { view.is_panning = false; }

// Photo pixels (reals, neither rounded nor clamped) of a canvas point.
std::pair<double, double> canvas_to_image(double canvas_x, double canvas_y, double scale, int offset_x, int offset_y);

}  // namespace gizlova
