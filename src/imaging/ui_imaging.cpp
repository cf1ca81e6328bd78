#include "app/face_blur_app.h"

namespace gizlova {

// TODO(imaging)
void FaceBlurApp::load_image() {}
bool FaceBlurApp::load_image_from_path(const QString&) { return false; }
void FaceBlurApp::save_image() {}
void FaceBlurApp::apply_blur() {}
void FaceBlurApp::reset_image() {}

}  // namespace gizlova
