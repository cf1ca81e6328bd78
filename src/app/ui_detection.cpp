#include <QCheckBox>
#include <QLabel>
#include <QMetaObject>
#include <mutex>
#include <utility>

#include "app/console.h"
#include "app/face_blur_app.h"
#include "app/ui_background.h"
#include "app/ui_startup.h"
#include "app/user_texts.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "toolkit/ui_appearance.h"
#include "toolkit/ui_pack_layout.h"

namespace gizlova {

namespace {

const QString kThoroughMethod = QString::fromStdString(std::string(detection_method_id(DetectionMethod::Thorough)));

QString method_display_name(const QString& method) {
    const auto known = detection_method_from_id(method.toStdString());
    if (known == DetectionMethod::Thorough) return QStringLiteral("Kapsamlı");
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
    bool no_detector = false;   // error is the missing detector's own message, shown alone
};

// Worker body: everything it uses was copied on the UI thread when the run started.
// closing: the window's flag; cancel: the flag of the runs on this photo.
DetectionOutcome run_detection(const DetectorSet& detectors, const cv::Mat& image, const std::string& method,
                               const std::atomic<bool>& closing, const std::atomic<bool>& cancel,
                               const std::function<void(double)>& progress) {
    DetectionOutcome outcome;
    if (closing || cancel) {
        outcome.skipped = true;
        return outcome;
    }
    try {
        console_line("Seçili yöntem: " + method);
        outcome.boxes = detect_faces_sync(detectors, image, method, &cancel, progress);
        outcome.skipped = cancel.load() || closing.load();
        // A single method without its detector finds nothing: that is a missing model, not an empty photo.
        outcome.model_missing = outcome.boxes.empty() && detection_method_from_id(method) != DetectionMethod::Hybrid &&
                                !detectors.face_detector && !detectors.face_cascade;
    } catch (const NoDetectorError& e) {
        outcome.error = QString::fromUtf8(e.what());
        outcome.no_detector = true;
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}

}  // namespace

void FaceBlurApp::load_detection_models() {
    detectors = gizlova::load_detection_models(MEDIAPIPE_AVAILABLE, get_resource_path);
}

FaceList FaceBlurApp::_detect_faces_sync(const cv::Mat& rgb_image) {
    return detect_faces_sync(detectors, rgb_image, controls.detection_method.get().toStdString());
}

void FaceBlurApp::detect_faces() {
    if (!session.has_photo()) {
        dialogs().show_warning(this, texts::kWarningTitle, texts::kLoadPhotoFirst);
        return;
    }
    set_label(status_label, _run_method() == kThoroughMethod ? QStringLiteral("🔍 Kapsamlı tarama...")
                                                             : QStringLiteral("🔍 Yüzler algılanıyor..."));
    if (status_label) status_label->repaint();
    if (drawing.drawing_mode) toggle_drawing_mode();
    _detect_faces_thread();
}

void FaceBlurApp::_detect_faces_thread() {
    const std::uint64_t photo_id = session.photo_id();
    const QString method = _run_method();
    if (runs.detection_run_photo_ != photo_id) {
        // The photo changed without passing through the loader: its old runs are stale.
        runs.detection_run_cancel_->store(true);
        runs.detection_run_cancel_ = std::make_shared<std::atomic<bool>>(false);
        runs.detection_run_photo_ = photo_id;
    }
    const std::uint64_t run = ++runs.detection_run_serial_;
    std::function<void(double)> progress;
    if (method == kThoroughMethod) {
        runs.detection_progress_run_ = run;
        // Called on the detection's worker threads; the window waits for them before it goes away.
        // Figures that arrive while a call is queued replace the waiting one.
        progress = [this, run, mail = runs.progress_mail_](double fraction) {
            const int percent = static_cast<int>(fraction * 100.0 + 0.5);
            {
                const std::lock_guard<std::mutex> lock(mail->mutex);
                if (run < mail->run) return;  // a newer run reports already
                mail->run = run;
                mail->percent = percent;
                if (std::exchange(mail->posted, true)) return;
            }
            QMetaObject::invokeMethod(this, "_take_detection_progress", Qt::QueuedConnection);
        };
    }
    run_in_background(
        &workers_, this,
        [detectors = detectors, image = session.original_image(),
         method = method.toStdString(), closing = runs.detection_cancel_, cancel = runs.detection_run_cancel_,
         progress = std::move(progress)] { return run_detection(detectors, image, method, *closing, *cancel, progress); },
        [this, photo_id, method, run](const DetectionOutcome& outcome) {
            if (runs.detection_progress_run_ == run) runs.detection_progress_run_ = 0;
            if (outcome.skipped) return;
            if (outcome.no_detector) {
                dialogs().show_error(this, texts::kErrorTitle, outcome.error);
            } else if (!outcome.error.isEmpty()) {
                dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("Yüz algılama hatası:\n") + outcome.error);
            } else if (outcome.model_missing) {
                dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("Yüz algılama modeli yüklenemedi."));
            } else {
                _add_detected_faces(photo_id, outcome.boxes, method);
            }
        });
}

void FaceBlurApp::_show_detection_progress(std::uint64_t run, int percent) {
    if (run != runs.detection_progress_run_) return;  // a finished, replaced or discarded run
    set_label(status_label, QStringLiteral("🔍 Kapsamlı tarama... %1%").arg(percent));
}

void FaceBlurApp::_take_detection_progress() {
    std::uint64_t run = 0;
    int percent = 0;
    {
        DetectionProgressMail& mail = *runs.progress_mail_;
        const std::lock_guard<std::mutex> lock(mail.mutex);
        run = mail.run;
        percent = mail.percent;
        mail.posted = false;
    }
    _show_detection_progress(run, percent);
}

void FaceBlurApp::_stop_detection_runs() {
    runs.detection_run_cancel_->store(true);
    runs.detection_run_cancel_ = std::make_shared<std::atomic<bool>>(false);
    runs.detection_run_photo_ = session.photo_id();
    runs.detection_progress_run_ = 0;
    if (thorough_hint_label) thorough_hint_label->hide();
}

void FaceBlurApp::_add_detected_faces(std::uint64_t photo_id, const FaceList& boxes, const QString& method) {
    // Another photo was loaded while the run worked: its boxes belong to the old photo.
    if (!session.add_detected_faces(photo_id, boxes)) return;
    _show_detection_results(method);
    if (thorough_hint_label && method != kThoroughMethod &&
        suggests_thorough_detection(boxes, session.original_image().cols)) {
        thorough_hint_label->show();
    }
}

void FaceBlurApp::_show_detection_results(const QString& method) {
    const auto count = session.face_locations().size();
    const QString name = method_display_name(method);
    update_face_checkboxes();
    _update_smart_suggestions();
    if (count > 0) {
        update_preview_with_selection();
        set_label(status_label, QStringLiteral("✅ %1 ile algılandı")
                                    .arg(method == kThoroughMethod ? QStringLiteral("Kapsamlı tarama") : name));
        set_label(face_count_label, QStringLiteral("🎭 %1 yüz bulundu").arg(count));
    } else {
        set_label(status_label, QStringLiteral("❌ Yüz bulunamadı - Manuel çizin!"));
        set_label(face_count_label, QString());
        dialogs().show_info(this, QStringLiteral("Bilgi"),
                            QStringLiteral("Fotoğrafta yüz algılanamadı.\n\n💡 İpucu: 'Manuel Yüz Çiz' butonuna "
                                           "tıklayarak\nkendiniz yüz bölgesi çizebilirsiniz!"));
    }
}

QString FaceBlurApp::_run_method() const {
    return controls.use_thorough_detection ? kThoroughMethod : controls.detection_method.get();
}

void FaceBlurApp::set_thorough_detection_enabled(bool on) {
    controls.use_thorough_detection = on;
    set_thorough_detection(user_settings, on);
    _save_app_settings();
}

void FaceBlurApp::_build_thorough_option(PackLayout* column) {
    controls.use_thorough_detection = thorough_detection(user_settings);
    thorough_check = new QCheckBox(QStringLiteral("🔍 Kapsamlı tarama (kalabalık fotoğraflar)"));
    thorough_check->setObjectName(QStringLiteral("thorough_check"));
    appearance::style_font(thorough_check, appearance::plain(12));
    thorough_check->setCursor(Qt::PointingHandCursor);
    thorough_check->setChecked(controls.use_thorough_detection);
    column->pack(thorough_check, {25, 2, 2, false, PackLayout::Anchor::West});
    connect(thorough_check, &QCheckBox::toggled, this, [this](bool on) { set_thorough_detection_enabled(on); });
    thorough_hint_label = new QLabel(QStringLiteral("💡 Bu fotoğrafta kapsamlı tarama daha çok yüz bulabilir."));
    thorough_hint_label->setObjectName(QStringLiteral("thorough_hint_label"));
    thorough_hint_label->setTextFormat(Qt::PlainText);
    appearance::style_label(thorough_hint_label, appearance::plain(11), QStringLiteral("#FFA500"), 300);
    column->pack(thorough_hint_label, {25, 0, 2, false, PackLayout::Anchor::West});
    thorough_hint_label->hide();
}

bool FaceBlurApp::_detection_running() const { return background_work_pending(this); }

}  // namespace gizlova
