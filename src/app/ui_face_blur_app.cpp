#include "app/detection_controller.h"
#include "app/face_blur_app.h"
#include "app/face_list_panel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include "app/batch/ui_batch_windows.h"
#include "app/ui_background.h"
#include "app/ui_startup.h"
#include "app/video/ui_video_run.h"
#include "common/console.h"
#include "common/resources.h"
#include "detection/pipeline.h"
#include "toolkit/ui_appearance.h"

namespace gizlova {

namespace {
// Time the window system gets to serve the maximise request before the window looks at it.
constexpr int kMaximiseCheckDelayMs = 300;
}  // namespace

bool MEDIAPIPE_AVAILABLE = false;
Settings user_settings = default_settings();

std::string system_name() {
#ifdef _WIN32
    return "Windows";
#else
    utsname info{};
    if (uname(&info) != 0) return "Linux";
    return info.sysname;
#endif
}

QString setting_text(const Settings& settings, const QString& key) {
    const QJsonValue value = settings.value(key);
    return value.isString() ? value.toString() : default_settings().text(key);
}

void prepare_process() {
    MEDIAPIPE_AVAILABLE = GIZLOVA_WITH_MEDIAPIPE;
    if (!MEDIAPIPE_AVAILABLE) console_line("MediaPipe yüklenemedi.");
    user_settings = load_settings();
    appearance::set_appearance_mode(setting_text(user_settings, QStringLiteral("appearance_mode")));
    appearance::set_default_color_theme(setting_text(user_settings, QStringLiteral("color_theme")));
}

std::string get_resource_path(const std::string& relative_path) { return resource_file_path(relative_path); }

FaceBlurApp::FaceBlurApp(std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>()) {
    // A scale text that is not a whole number would leave no usable size: start at 100%.
    scale_factor_ = parse_scaling(setting_text(user_settings, QStringLiteral("ui_scaling"))).value_or(1.0);
    appearance::set_scaling(scale_factor_);

    setWindowTitle(QStringLiteral("🎭 Gizlova"));
    setAcceptDrops(true);
    resize(appearance::scaled(1200), appearance::scaled(800));
    setMinimumSize(appearance::scaled(900), appearance::scaled(600));

    system_ = system_name();
    is_fullscreen_ = false;

    // Detection runs wait for one another on the detectors, so more threads than cores keep a
    // run from waiting behind a long batch for a free thread.
    workers_.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    detection_ = new DetectionController(this, workers_);
    _wire_detection();
    face_list_ = new FaceListPanel(this);
    connect(&session_, &SessionModel::changed, this, &FaceBlurApp::_show_session_change);
    connect(&session_, &SessionModel::changed, this, &FaceBlurApp::_prepare_snapshot_encoding);
    face_list_->on_tick = [this] { on_face_selection_change(); };
    face_list_->on_delete = [this](int index) { delete_face(index); };
    face_list_->on_select_all = [this](bool selected) {
        if (selected) {
            select_all_faces();
        } else {
            deselect_all_faces();
        }
    };
    batch_ = new BatchController(this, *dialogs_, workers_, [this] {
        BatchChoice choice;
        choice.settings = anonymise_settings();
        choice.keep_jpeg_blocks = controls_.lossless_jpeg;
        // The same method as the window's detection, thorough while its box is ticked.
        choice.method = QString::fromStdString(std::string(detection_method_id(run_method())));
        choice.detect = pipeline_batch_detect(detectors_, run_method());
        choice.detect_scored = [detectors = detectors_, method = run_method()](const cv::Mat& rgb) {
            return detect_faces_with_candidates(detectors, rgb, method);
        };
        return choice;
    });
    batch_->system = system_;
    batch_->last_folder = [] { return last_open_folder(user_settings); };
    batch_->remember_folder = [this](const QString& folder) {
        set_last_open_folder(user_settings, folder);
        _save_app_settings();
    };
    batch_->on_status = [this](const QString& text) {
        if (status_label) status_label->setText(text);
    };

    startup_timer_ = new QTimer(this);
    startup_timer_->setSingleShot(true);
    startup_timer_->setInterval(1000);
    connect(startup_timer_, &QTimer::timeout, this, &FaceBlurApp::maximize_window);
    startup_timer_->start();

    // The icon is optional; without a readable file Qt's default stays.
    const QString icon_path = QString::fromStdString(get_resource_path("app_icon.ico"));
    if (QFileInfo(icon_path).isFile()) {
        if (system_ == "Windows") {
            setWindowIcon(QIcon(icon_path));
        } else {
            const QImage picture(icon_path);
            if (!picture.isNull()) {
                const QIcon icon(QPixmap::fromImage(picture));
                setWindowIcon(icon);
                QApplication::setWindowIcon(icon);
            }
        }
    }
}

FaceBlurApp::~FaceBlurApp() { _shutdown_workers(); }

void FaceBlurApp::maximize_window() {
    if (built_) return;
    built_ = true;  // runs once, whether the timer or a caller gets here first
    startup_timer_->stop();

    // One request to maximise; a window system that refuses it gets a fixed size instead. The
    // state reads maximised at once, whatever the window system does, so the answer is looked
    // at only once the window is shown and the request has been served.
    setWindowState(windowState() | Qt::WindowMaximized);
    maximise_check_pending_ = true;
    if (isVisible()) QTimer::singleShot(kMaximiseCheckDelayMs, this, &FaceBlurApp::check_maximised);

    controls_.appearance_mode.set(setting_text(user_settings, QStringLiteral("appearance_mode")));
    controls_.color_theme.set(setting_text(user_settings, QStringLiteral("color_theme")));
    controls_.ui_scaling.set(setting_text(user_settings, QStringLiteral("ui_scaling")));
    session_.start_over();
    controls_.blur_strength.set(3);
    controls_.detection_method = DetectionMethod::Hybrid;
    controls_.blur_style.set(QStringLiteral("gaussian"));
    controls_.blur_color = QStringLiteral("#000000");
    controls_.face_margin.set(15);
    controls_.privacy_floor = privacy_floor(user_settings);
    controls_.lossless_jpeg = lossless_jpeg(user_settings);
    drawing_ = DrawingState();
    view_ = ViewState();
    detectors_ = DetectorSet();

    load_detection_models();
    create_ui();
    bind_keyboard_shortcuts();
}

void FaceBlurApp::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (maximise_check_pending_) QTimer::singleShot(kMaximiseCheckDelayMs, this, &FaceBlurApp::check_maximised);
}

// Runs once the window is shown and its maximise request has had time to reach the window
// system: the fixed size when the window system did not maximise it.
void FaceBlurApp::check_maximised() {
    if (!maximise_check_pending_ || !isVisible()) return;
    maximise_check_pending_ = false;
    const bool maximised = window_system_maximised_ ? window_system_maximised_() : [this] {
        // The state the window system reported, and a size that fills the screen's work area.
        if (!(windowState() & Qt::WindowMaximized)) return false;
        const QScreen* shown_on = screen();
        if (!shown_on) return true;
        const QRect area = shown_on->availableGeometry();
        return frameGeometry().width() >= area.width() * 9 / 10 && frameGeometry().height() >= area.height() * 8 / 10;
    }();
    if (maximised) return;
    setWindowState(windowState() & ~Qt::WindowMaximized);
    resize(appearance::scaled(1400), appearance::scaled(900));
}

void FaceBlurApp::batch_process() { batch_->batch_process(); }

// Tells the batch to cancel and queued detection runs to skip, then waits for every piece of
// background work; results still queued are dropped.
void FaceBlurApp::_shutdown_workers() {
    // Everything is told to stop before anything is waited for, so no piece waits behind another.
    batch_->stop();
    detection_->raise_cancel_flags();
    workers_.waitForDone();
    silence_background_work(this);
    detection_->drop_queued_results();
    batch_->close_windows();
}

void FaceBlurApp::closeEvent(QCloseEvent* event) {
    // The review's edits are the reviewer's work: closing the program must not drop them unasked.
    if (!batch_->close_review()) {
        event->ignore();
        return;
    }
    if (!_confirm_discard(QStringLiteral("Kaydetmeden çıkmak istiyor musunuz?"))) {
        event->ignore();
        return;
    }
    _shutdown_workers();
    QMainWindow::closeEvent(event);
}

namespace {
QStringList dropped_local_files(const QMimeData* data) {
    QStringList files;
    if (!data) return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
    }
    return files;
}
}  // namespace

void FaceBlurApp::dragEnterEvent(QDragEnterEvent* event) {
    if (!dropped_local_files(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void FaceBlurApp::dropEvent(QDropEvent* event) {
    const QStringList files = dropped_local_files(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    open_dropped_files(files);
}

void FaceBlurApp::open_another_photo(const QString& path) {
    if (!_confirm_leaving_photo()) return;
    load_image_from_path(path);
}

void FaceBlurApp::open_dropped_files(const QStringList& files) {
    if (files.isEmpty() || !built_) return;
    if (files.size() == 1) {
        if (has_video_extension(files.front())) {
            video_run_for(*this).show_video_preview(files.front());
            return;
        }
        open_another_photo(files.front());
        return;
    }
    QStringList photos;
    for (const QString& file : files) {
        if (!has_video_extension(file)) photos << file;
    }
    batch_->batch_files(photos);
}

void open_photo_at_start(FaceBlurApp& window, const QString& path) {
    window.maximize_window();
    // A file manager's "open with" may hand over a video: it opens in the video's preview.
    if (has_video_extension(path)) {
        video_run_for(window).show_video_preview(path);
        return;
    }
    window.load_image_from_path(path);
}

// The video controller works with what it is handed here, never with the window itself.
VideoRunController& video_run_for(FaceBlurApp& window) {
    if (auto* existing = window.findChild<VideoRunController*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
    auto* controller = new VideoRunController(&window, window.dialogs(), [&window] {
        // The same settings and method as the batch takes: thorough while its box is ticked.
        VideoChoice choice;
        choice.anonymise = window.anonymise_settings();
        choice.method = window.run_method();
        choice.method_name = QString::fromStdString(std::string(detection_method_id(choice.method)));
        choice.detect = pipeline_batch_detect(window.detectors(), choice.method);
        return choice;
    });
    controller->last_folder = [] { return last_open_folder(user_settings); };
    controller->remember_folder = [&window](const QString& folder) {
        set_last_open_folder(user_settings, folder);
        window._save_app_settings();
    };
    controller->on_status = [&window](const QString& text) {
        if (QLabel* status = window.widgets().status_label) status->setText(text);
    };
    return *controller;
}

}  // namespace gizlova
