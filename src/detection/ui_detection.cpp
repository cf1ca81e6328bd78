/*
 * Runs face detection away from the window's handlers and brings the result back to it.
 * detect_faces prepares the window, then _detect_faces_thread copies the detectors, photo, method
 * and cancel flag into a worker lambda that returns a DetectionOutcome. The completion lambda
 * drops that outcome, shows an error, or passes the boxes on to the session together with the
 * photo id noted at the start. Only when the session accepts them are the face list, preview and
 * labels refreshed.
 */
#include <QLabel>

#include "app/console.h"
#include "app/face_blur_app.h"
#include "app/ui_background.h"
#include "app/user_texts.h"
#include "detection/method.h"
#include "detection/pipeline.h"

namespace gizlova {

namespace {

// Whatever is neither of the two single methods, the hybrid one included, reads as "Hibrit".
QString method_display_name(const QString& method) {
    const auto known = detection_method_from_id(method.toStdString());
    if (known == DetectionMethod::MediaPipe) return QStringLiteral("MediaPipe");
    if (known == DetectionMethod::OpenCvHaar) return QStringLiteral("OpenCV");
    return QStringLiteral("Hibrit");
}

void set_label(QLabel* label, const QString& text) {
    if (label) label->setText(text);
}

// What one detection run hands back to the window.
struct DetectionOutcome {
    FaceList boxes;
    bool skipped = false;       // the window was closing
    bool model_missing = false;
    QString error;              // the detector's failure text; empty when it worked
};

// Worker body: everything it uses was copied on the UI thread when the run started.
DetectionOutcome run_detection(const DetectorSet& detectors, const cv::Mat& image, const std::string& method,
                               const std::atomic<bool>& cancel) {
    DetectionOutcome outcome;
    // A run whose flag is set before it starts never reaches the detectors.
    if (cancel) {
        outcome.skipped = true;
        return outcome;
    }
    // A failure travels back as text in the outcome, so the completion lambda can show it in a
    // dialog.
    try {
        console_line("Seçili yöntem: " + method);
        outcome.boxes = detect_faces_sync(detectors, image, method, &cancel);
        // Read again because the flag may have been set while the detectors worked; the completion
        // lambda then ignores the boxes instead of announcing a result.
        outcome.skipped = cancel.load();
        // A single method without its detector finds nothing: that is a missing model, not an empty photo.
        outcome.model_missing = outcome.boxes.empty() && detection_method_from_id(method) != DetectionMethod::Hybrid &&
                                !detectors.face_detector && !detectors.face_cascade;
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}

}  // namespace

void FaceBlurApp::load_detection_models() {
    // The gizlova:: qualifier is needed: inside the member, the plain name would find the member
    // itself.
    const DetectorSet set = gizlova::load_detection_models(MEDIAPIPE_AVAILABLE, get_resource_path);
    face_detector = set.face_detector;
    face_cascade = set.face_cascade;
    profile_cascade = set.profile_cascade;
}

// Blocks the caller until the boxes are ready and leaves the session alone. No cancel flag is
// passed and nothing is caught here, so a detector's exception reaches the caller. The braces fill
// DetectorSet by position, so their order must follow its members.
FaceList FaceBlurApp::_detect_faces_sync(const cv::Mat& rgb_image) {
    return detect_faces_sync(DetectorSet{face_detector, face_cascade, profile_cascade}, rgb_image,
                             detection_method.get().toStdString());
}

void FaceBlurApp::detect_faces() {
    if (!session.has_photo()) {
        dialogs().show_warning(this, texts::kWarningTitle, texts::kLoadPhotoFirst);
        return;
    }
    set_label(status_label, QStringLiteral("🔍 Yüzler algılanıyor..."));
    // Paints the message at once instead of waiting for the event loop.
    if (status_label) status_label->repaint();
    if (drawing_mode) toggle_drawing_mode();
    _detect_faces_thread();
}

void FaceBlurApp::_detect_faces_thread() {
    // Id and method are fixed now, since the user may load another photo or pick another method
    // before the run ends. The captured image is a cv::Mat header sharing the session's pixels;
    // loading a new photo reassigns the session's Mat and leaves these pixels alive for the
    // worker.
    const std::uint64_t photo_id = session.photo_id();
    const QString method = detection_method.get();
    run_in_background(
        &workers_, this,
        [detectors = DetectorSet{face_detector, face_cascade, profile_cascade}, image = session.original_image(),
         method = method.toStdString(), cancel = detection_cancel_] {
            return run_detection(detectors, image, method, *cancel);
        },
        [this, photo_id, method](const DetectionOutcome& outcome) {
            // Tested first, so a cancelled run shows neither an error nor a "no face" message.
            if (outcome.skipped) return;
            if (!outcome.error.isEmpty()) {
                dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("Yüz algılama hatası:\n") + outcome.error);
            } else if (outcome.model_missing) {
                dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("Yüz algılama modeli yüklenemedi."));
            } else {
                _add_detected_faces(photo_id, outcome.boxes, method);
            }
        });
}

void FaceBlurApp::_add_detected_faces(std::uint64_t photo_id, const FaceList& boxes, const QString& method) {
    // Another photo was loaded while the run worked: its boxes belong to the old photo.
    if (!session.add_detected_faces(photo_id, boxes)) return;
    _show_detection_results(method);
}

void FaceBlurApp::_show_detection_results(const QString& method) {
    // Counts the session's whole list, not just this run: 1 new face beside 2 listed ones shows 3.
    const auto count = session.face_locations().size();
    const QString name = method_display_name(method);
    update_face_checkboxes();
    _update_smart_suggestions();
    if (count > 0) {
        update_preview_with_selection();
        set_label(status_label, QStringLiteral("✅ %1 ile algılandı").arg(name));
        set_label(face_count_label, QStringLiteral("🎭 %1 yüz bulundu").arg(count));
    } else {
        set_label(status_label, QStringLiteral("❌ Yüz bulunamadı - Manuel çizin!"));
        set_label(face_count_label, QString());
        dialogs().show_info(this, QStringLiteral("Bilgi"),
                            QStringLiteral("Fotoğrafta yüz algılanamadı.\n\n💡 İpucu: 'Manuel Yüz Çiz' butonuna "
                                           "tıklayarak\nkendiniz yüz bölgesi çizebilirsiniz!"));
    }
}

bool FaceBlurApp::_detection_running() const { return background_work_pending(this); }

}  // namespace gizlova
