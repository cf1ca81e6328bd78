#include "app/face_blur_app.h"

namespace gizlova {

// TODO(app/editing): key bindings, full screen, appearance handlers.
void FaceBlurApp::bind_keyboard_shortcuts() {}
void FaceBlurApp::toggle_fullscreen() {}
void FaceBlurApp::on_escape_press() {}
void FaceBlurApp::change_appearance_mode(const QString&) {}
void FaceBlurApp::change_color_theme(const QString&) {}
void FaceBlurApp::change_scaling(const QString&) {}
void FaceBlurApp::_save_app_settings() {}

}  // namespace gizlova
