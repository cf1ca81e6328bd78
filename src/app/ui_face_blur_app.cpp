#include "app/face_blur_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QSysInfo>
#include <QTimer>

namespace gizlova {

bool MEDIAPIPE_AVAILABLE = false;
Settings user_settings = default_settings();

FaceBlurApp::FaceBlurApp(std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>()) {
    // TODO(app): interface scale, sizes, icon.
    setWindowTitle(QStringLiteral("🎭 Gizlova"));
    resize(1200, 800);
    setMinimumSize(900, 600);
    const QString kernel = QSysInfo::kernelType();
    system = kernel == "winnt" ? "Windows" : kernel == "darwin" ? "Darwin" : "Linux";
    is_fullscreen = false;
    startup_timer_ = new QTimer(this);
    startup_timer_->setSingleShot(true);
    connect(startup_timer_, &QTimer::timeout, this, &FaceBlurApp::maximize_window);
    startup_timer_->start(1000);
}

FaceBlurApp::~FaceBlurApp() {
    _shutdown_batch();
    _shutdown_detection();
}

void FaceBlurApp::maximize_window() {
    if (built_) return;
    showMaximized();
    appearance_mode.set(user_settings.text("appearance_mode"));
    color_theme.set(user_settings.text("color_theme"));
    ui_scaling.set(user_settings.text("ui_scaling"));
    load_detection_models();
    create_ui();
    bind_keyboard_shortcuts();
    built_ = true;
}

void FaceBlurApp::_post_to_ui(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void FaceBlurApp::closeEvent(QCloseEvent* event) {
    _shutdown_batch();
    _shutdown_detection();
    QMainWindow::closeEvent(event);
}

std::string get_resource_path(const std::string& relative_path) {
    // TODO(app): packaged form.
    return QDir(QDir::currentPath()).absoluteFilePath(QString::fromStdString(relative_path)).toStdString();
}

}  // namespace gizlova
