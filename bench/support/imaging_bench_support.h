/*
 * Lets benchmarks run the main window with no display and nobody to answer it. The application
 * object has to exist before the first widget, so ensure_application comes first; the silent
 * dialogs are then handed to the window.
 */
#pragma once

// Helpers for benchmarks that drive the main window: a headless application object and
// dialogs that answer nothing.

#include <QApplication>
#include <QCoreApplication>

#include "app/dialogs.h"

namespace gizlova::bench {

// Later calls find the existing instance and change nothing. The platform is set before
// construction, when Qt reads it. The arguments are static because QApplication keeps referring to
// them, and the object is never deleted.
inline void ensure_application() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "gizlova-bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Returns at once, as if the user had declined or cancelled, so no modal dialog can stall a timed
// loop.
class SilentDialogs : public Dialogs {
public:
    void show_info(QWidget*, const QString&, const QString&) override {}
    void show_warning(QWidget*, const QString&, const QString&) override {}
    void show_error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&, bool = false) override { return false; }
    std::optional<QString> open_file(QWidget*, const QString&, const QStringList&, const QString&) override {
        return std::nullopt;
    }
    QStringList open_files(QWidget*, const QString&, const QStringList&, const QString&) override { return {}; }
    std::optional<QString> save_file(QWidget*, const QString&, const QString&, const QStringList&,
                                     const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> choose_folder(QWidget*, const QString&) override { return std::nullopt; }
};

}  // namespace gizlova::bench
