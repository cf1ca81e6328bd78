#include "app/face_blur_app.h"

namespace gizlova {

// TODO(history)
void FaceBlurApp::_save_state() {}
void FaceBlurApp::undo() {}
void FaceBlurApp::redo() {}
StateSnapshot FaceBlurApp::_get_current_state_serialized() const { return {}; }
void FaceBlurApp::_apply_state_serialized(const StateSnapshot&) {}

}  // namespace gizlova
