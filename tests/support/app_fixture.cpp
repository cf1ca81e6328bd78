/*
 * Gives each test a private working and configuration folder and builds the application window
 * inside it. The set-up steps nest: folders and environment come first, then the window, and
 * tear-down runs the other way round. Window jobs end off the UI thread, so the helpers pump the
 * event loop until the window is no longer busy.
 */
#include "support/app_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <chrono>

namespace gizlova::testing {

std::string shared_path(const std::string& relative) {
    // GIZLOVA_SHARED_DIR in the environment points a build outside the usual layout at it.
    const QString dir = qEnvironmentVariableIsSet("GIZLOVA_SHARED_DIR") ? qEnvironmentVariable("GIZLOVA_SHARED_DIR")
                                                                        : QStringLiteral(GIZLOVA_SHARED_DIR);
    // The skip macro relies on this empty result, calling with an empty relative path to see
    // whether the folder exists.
    if (!QFileInfo(dir).isDir()) return {};
    return QDir(dir).filePath(QString::fromStdString(relative)).toStdString();
}

void TempDirTest::SetUp() {
    ASSERT_TRUE(tmp_.isValid());
    ASSERT_TRUE(config_home_.isValid());
    ASSERT_TRUE(QFile::link(tmp_.path(), QDir(config_home_.path()).filePath(QStringLiteral("gizlova"))));
    // Stored only when set, so that TearDown can tell an empty variable, which it puts back, from
    // an unset one, which it removes.
    if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) old_config_home_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home_.path()));
    old_cwd_ = QDir::currentPath();
    QDir::setCurrent(tmp_.path());
}

void TempDirTest::TearDown() {
    QDir::setCurrent(old_cwd_);
    if (old_config_home_) {
        qputenv("XDG_CONFIG_HOME", *old_config_home_);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}

void AppTest::SetUp() {
    TempDirTest::SetUp();
    user_settings = default_settings();
    dialogs = std::make_shared<RecordingDialogs>();
    app = std::make_unique<FaceBlurApp>(dialogs);
    app->show();
    app->maximize_window();
    QCoreApplication::processEvents();
}

void finish_window_jobs(FaceBlurApp& window) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window.busy() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    ASSERT_FALSE(window.busy()) << "the window's job did not end";
    // One more pass handles events posted while the job was ending.
    QCoreApplication::processEvents();
}

void AppTest::finish_jobs() { finish_window_jobs(*app); }

bool AppTest::load_photo(const QString& file_path) {
    // Taken before the load starts, since an unchanged id afterwards means the photo was not
    // replaced.
    const auto before = app->session().photo_id();
    app->load_image_from_path(file_path);
    finish_jobs();
    return app->session().photo_id() != before;
}

void AppTest::TearDown() {
    // The window goes first, while the temporary folder and environment are still in effect.
    app.reset();
    TempDirTest::TearDown();
}

}  // namespace gizlova::testing
