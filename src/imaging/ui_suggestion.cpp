#include "app/face_blur_app.h"

namespace gizlova {

// TODO(editing)
void FaceBlurApp::_update_smart_suggestions() {}
void FaceBlurApp::apply_smart_suggestion() {}

}  // namespace gizlova
