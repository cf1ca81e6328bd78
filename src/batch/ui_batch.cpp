/*
 * Gives the batch methods of FaceBlurApp empty bodies: a call to one returns at once, opens no
 * window, starts no thread and leaves its arguments and the state of the app untouched.
 */
#include "app/face_blur_app.h"

namespace gizlova {

// TODO(batch)
void FaceBlurApp::batch_process() {}
void FaceBlurApp::show_batch_preview(const QStringList&, const QString&) {}
void FaceBlurApp::update_preview() {}
void FaceBlurApp::display_preview(const cv::Mat&) {}
void FaceBlurApp::start_batch(QWidget*, const QStringList&, const QString&) {}
void FaceBlurApp::_start_batch_processing(const QStringList&, const QString&) {}
void FaceBlurApp::cancel_batch_process() {}
void FaceBlurApp::_show_batch_results(int, int, int, int, const QStringList&, const QString&) {}
void FaceBlurApp::_shutdown_batch() {}

}  // namespace gizlova
