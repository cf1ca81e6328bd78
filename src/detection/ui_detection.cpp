#include <QLabel>
#include <algorithm>
#include <iostream>
#include <mutex>

#include "app/face_blur_app.h"
#include "detection/pipeline.h"

namespace gizlova {

// The gate between detection workers and the window. Workers post through it; once the window
// closes it lets nothing through, and the threads it lists are joined.
struct FaceBlurApp::DetectionRuns {
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex mutex;
    FaceBlurApp* app = nullptr;      // null once the window is closing
    std::atomic<bool> closing{false};
    std::vector<Worker> workers;     // UI thread only

    // Any thread: queues fn on the window's UI thread unless the window is closing.
    void post(std::function<void(FaceBlurApp&)> fn) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!app) return;
        FaceBlurApp* window = app;
        window->_post_to_ui([window, fn = std::move(fn)] { fn(*window); });
    }
};

namespace {

QString method_display_name(const QString& method) {
    if (method == QStringLiteral("mediapipe")) return QStringLiteral("MediaPipe");
    if (method == QStringLiteral("opencv_haar")) return QStringLiteral("OpenCV");
    return QStringLiteral("Hibrit");
}

void set_label(QLabel* label, const QString& text) {
    if (label) label->setText(text);
}

// Worker thread body: everything it uses was copied on the UI thread when the run started.
void run_detection(const std::shared_ptr<FaceBlurApp::DetectionRuns>& runs, const DetectorSet& detectors,
                   const cv::Mat& image, std::uint64_t photo_id, const std::string& method) {
    try {
        std::cout << "Seçili yöntem: " << method << std::endl;
        const FaceList boxes = detect_faces_sync(detectors, image, method, &runs->closing);
        if (runs->closing) return;
        if (boxes.empty() && method != "hybrid" && !detectors.face_detector && !detectors.face_cascade) {
            runs->post([](FaceBlurApp& app) {
                app.dialogs().show_error(&app, QStringLiteral("Hata"), QStringLiteral("Yüz algılama modeli yüklenemedi."));
            });
            return;
        }
        const QString method_name = QString::fromStdString(method);
        runs->post([photo_id, boxes, method_name](FaceBlurApp& app) { app._add_detected_faces(photo_id, boxes, method_name); });
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("Yüz algılama hatası:\n") + QString::fromUtf8(e.what());
        runs->post([text](FaceBlurApp& app) { app.dialogs().show_error(&app, QStringLiteral("Hata"), text); });
    }
}

}  // namespace

void FaceBlurApp::load_detection_models() {
    const DetectorSet set = gizlova::load_detection_models(MEDIAPIPE_AVAILABLE, get_resource_path);
    face_detector = set.face_detector;
    face_cascade = set.face_cascade;
    profile_cascade = set.profile_cascade;
}

FaceList FaceBlurApp::_detect_faces_sync(const cv::Mat& rgb_image) {
    return detect_faces_sync(DetectorSet{face_detector, face_cascade, profile_cascade}, rgb_image,
                             detection_method.get().toStdString());
}

void FaceBlurApp::detect_faces() {
    if (!session.has_photo()) {
        dialogs().show_warning(this, QStringLiteral("Uyarı"), QStringLiteral("Önce bir fotoğraf yükleyin!"));
        return;
    }
    set_label(status_label, QStringLiteral("🔍 Yüzler algılanıyor..."));
    if (status_label) status_label->repaint();
    if (drawing_mode) toggle_drawing_mode();
    _detect_faces_thread();
}

void FaceBlurApp::_detect_faces_thread() {
    if (!detection_runs_) {
        detection_runs_ = std::make_shared<DetectionRuns>();
        detection_runs_->app = this;
    }
    auto& workers = detection_runs_->workers;
    // Reap the runs that have ended.
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }

    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([runs = detection_runs_, detectors = DetectorSet{face_detector, face_cascade, profile_cascade},
                        image = session.original_image(), photo_id = session.photo_id(),
                        method = detection_method.get().toStdString(), done] {
        run_detection(runs, detectors, image, photo_id, method);
        done->store(true);
    });
    workers.push_back({std::move(thread), std::move(done)});
}

void FaceBlurApp::_add_detected_faces(std::uint64_t photo_id, const FaceList& boxes, const QString& method) {
    // Another photo was loaded while the run worked: its boxes belong to the old photo.
    if (!session.add_detected_faces(photo_id, boxes)) return;
    _show_detection_results(method);
}

void FaceBlurApp::_show_detection_results(const QString& method) {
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

bool FaceBlurApp::_detection_running() const {
    if (!detection_runs_) return false;
    const auto& workers = detection_runs_->workers;
    return std::any_of(workers.begin(), workers.end(), [](const DetectionRuns::Worker& w) { return !w.done->load(); });
}

void FaceBlurApp::_shutdown_detection() {
    if (!detection_runs_) return;
    {
        const std::lock_guard<std::mutex> lock(detection_runs_->mutex);
        detection_runs_->app = nullptr;
        detection_runs_->closing = true;
    }
    for (auto& worker : detection_runs_->workers) worker.thread.join();
    detection_runs_->workers.clear();
}

}  // namespace gizlova
