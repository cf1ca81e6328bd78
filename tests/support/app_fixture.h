#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "app/detection_controller.h"
#include "app/face_blur_app.h"
#include "app/face_list_panel.h"
#include "app/ui_startup.h"
#include "support/recording_dialogs.h"

namespace gizlova::testing {

// Path of a file in ../shared, or "" when that folder is absent (a user's fresh clone).
std::string shared_path(const std::string& relative);
// GTEST_SKIP()s unless ../shared is there.
#define GIZLOVA_REQUIRE_SHARED()                     \
    if (::gizlova::testing::shared_path("").empty()) \
    GTEST_SKIP() << "../shared is not present next to the project; skipping"

// Runs the event loop until window's load, style or save in flight has handed its result back.
void finish_window_jobs(FaceBlurApp& window);

// Runs each test in its own temporary working directory (settings.json goes there: the
// configuration folder, $XDG_CONFIG_HOME/gizlova, is a link to the same folder).
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString path(const QString& name) const { return QDir(tmp_.path()).filePath(name); }

    QTemporaryDir tmp_;
    QString old_cwd_;
    QTemporaryDir config_home_;
    std::optional<QByteArray> old_config_home_;
};

// A ready main window (deferred stage already run) with recording dialogs, in a temp working dir.
class AppTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the event loop until the window's load, style or save in flight has handed its
    // result back (each is off the UI thread).
    void finish_jobs();
    // Loads path as the window does and waits for it; true when it replaced the photo.
    bool load_photo(const QString& file_path);

    std::shared_ptr<RecordingDialogs> dialogs;
    std::unique_ptr<FaceBlurApp> app;
};

}  // namespace gizlova::testing
