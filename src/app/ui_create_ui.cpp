#include "app/face_blur_app.h"

namespace gizlova {

// TODO(app): the sidebar, main area and canvas.
void FaceBlurApp::create_ui() {}

}  // namespace gizlova
