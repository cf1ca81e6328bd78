/*
 * Gives the view methods of FaceBlurApp bodies without effect: calling them changes no state, and
 * canvas_to_img_coords ignores its arguments and returns (0, 0) for every point.
 */
#include "app/face_blur_app.h"

namespace gizlova {

// TODO(view)
void FaceBlurApp::display_image(const cv::Mat&) {}
void FaceBlurApp::refresh_display() {}
std::pair<int, int> FaceBlurApp::canvas_to_img_coords(double, double) const { return {0, 0}; }
void FaceBlurApp::on_mouse_wheel(const CanvasEvent&) {}
void FaceBlurApp::zoom_in() {}
void FaceBlurApp::zoom_out() {}
void FaceBlurApp::reset_zoom() {}
void FaceBlurApp::start_pan(const CanvasEvent&) {}
void FaceBlurApp::do_pan(const CanvasEvent&) {}
void FaceBlurApp::stop_pan(const CanvasEvent&) {}
void FaceBlurApp::show_original() {}
void FaceBlurApp::show_processed() {}

}  // namespace gizlova
