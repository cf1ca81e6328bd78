#include <QApplication>

#include "app/face_blur_app.h"
#include "app/opencv_threads.h"
#include "app/translations.h"
#include "app/ui_startup.h"

int main(int argc, char** argv) {
    gizlova::run_opencv_loops_inline_under_tsan();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Gizlova"));
    QApplication::setDesktopFileName(QStringLiteral("gizlova"));
    // The standard dialogs' buttons in Turkish, like the rest of the interface.
    gizlova::install_qt_translations(app);
    gizlova::prepare_process();
    gizlova::FaceBlurApp window;
    window.show();
    return app.exec();
}
