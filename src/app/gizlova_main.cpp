#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "app/face_blur_app.h"
#include "common/opencv_threads.h"
#include "app/translations.h"
#include "app/ui_startup.h"

int main(int argc, char** argv) {
    gizlova::run_opencv_loops_inline_under_tsan();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Gizlova"));
    QApplication::setDesktopFileName(QStringLiteral("gizlova"));
    // The standard dialogs' buttons in Turkish, like the rest of the interface.
    gizlova::install_qt_translations(app);

    // Optional: one photo to open at once (file managers' "open with").
    QCommandLineParser arguments;
    arguments.addHelpOption();
    arguments.addPositionalArgument(QStringLiteral("fotoğraf"), QStringLiteral("açılacak fotoğraf (isteğe bağlı)"));
    arguments.process(app);
    const QStringList photos = arguments.positionalArguments();

    gizlova::prepare_process();
    gizlova::FaceBlurApp window;
    window.show();
    if (!photos.isEmpty()) {
        const QString photo = photos.front();
        QTimer::singleShot(0, &window, [&window, photo] { gizlova::open_photo_at_start(window, photo); });
    }
    return app.exec();
}
