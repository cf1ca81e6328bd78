#include "app/face_blur_app.h"

namespace gizlova {

// TODO(detection)
void FaceBlurApp::load_detection_models() {}
FaceList FaceBlurApp::_detect_faces_sync(const cv::Mat&) { return {}; }
void FaceBlurApp::detect_faces() {}
void FaceBlurApp::_detect_faces_thread() {}
bool FaceBlurApp::_is_duplicate_face(const FaceBox&) const { return false; }
void FaceBlurApp::_show_detection_results(const FaceList&) {}
void FaceBlurApp::_shutdown_detection() {}

}  // namespace gizlova
