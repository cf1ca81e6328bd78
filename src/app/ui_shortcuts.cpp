#include "app/face_blur_app.h"

namespace gizlova {

// TODO(editing): key bindings and window modes.
void FaceBlurApp::bind_keyboard_shortcuts() {}
void FaceBlurApp::toggle_fullscreen() {}
void FaceBlurApp::on_escape_press() {}

}  // namespace gizlova
