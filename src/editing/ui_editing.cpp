/*
 * Defines the window's face-list, selection, slider and canvas handlers with empty bodies, so a
 * call to one, such as update_face_checkboxes after a detection, returns at once and leaves the
 * session and widgets unchanged.
 */
#include "app/face_blur_app.h"

namespace gizlova {

// TODO(editing)
void FaceBlurApp::update_face_checkboxes() {}
void FaceBlurApp::delete_face(int) {}
void FaceBlurApp::delete_first_selected_face() {}
void FaceBlurApp::on_face_selection_change() {}
void FaceBlurApp::select_all_faces() {}
void FaceBlurApp::deselect_all_faces() {}
void FaceBlurApp::update_preview_with_selection() {}
void FaceBlurApp::on_blur_change(double) {}
void FaceBlurApp::on_margin_change(double) {}
void FaceBlurApp::toggle_drawing_mode() {}
void FaceBlurApp::exit_drawing_mode() {}
void FaceBlurApp::on_canvas_press(const CanvasEvent&) {}
void FaceBlurApp::on_canvas_drag(const CanvasEvent&) {}
void FaceBlurApp::on_canvas_release(const CanvasEvent&) {}

}  // namespace gizlova
