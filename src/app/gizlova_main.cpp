#include <QApplication>

#include "app/face_blur_app.h"
#include "app/ui_startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Gizlova"));
    QApplication::setDesktopFileName(QStringLiteral("gizlova"));
    gizlova::prepare_process();
    gizlova::FaceBlurApp window;
    window.show();
    return app.exec();
}
