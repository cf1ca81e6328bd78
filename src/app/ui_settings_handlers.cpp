#include "app/face_blur_app.h"

namespace gizlova {

// TODO(app): appearance handlers.
void FaceBlurApp::change_appearance_mode(const QString&) {}
void FaceBlurApp::change_color_theme(const QString&) {}
void FaceBlurApp::change_scaling(const QString&) {}
void FaceBlurApp::_save_app_settings() {}

}  // namespace gizlova
