#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstring>
#include <iostream>

#include "app/face_blur_app.h"
#include "app/translations.h"
#include "app/ui_startup.h"
#include "common/opencv_threads.h"

namespace {

const char kHelp[] =
    "Kullanım: gizlova [FOTOĞRAF | VİDEO]\n"
    "\n"
    "Fotoğraflardaki yüzleri bulur ve bulanıklaştırarak, pikselleştirerek ya da renkle örterek\n"
    "anonimleştirir. Verilen FOTOĞRAF pencere açılınca yüklenir; bir VİDEO (.mp4, .mov, .mkv,\n"
    ".avi, .webm, .m4v) ilk karesiyle video önizlemesinde açılır.\n"
    "\n"
    "Seçenekler:\n"
    "  -h, --help     bu yardımı göster\n"
    "      --version  sürümü göster\n"
    "\n"
    "Ayarlar $XDG_CONFIG_HOME/gizlova/settings.json dosyasında tutulur (varsayılan\n"
    "~/.config/gizlova/settings.json); başlatılan klasörde bir settings.json varsa onun yerine\n"
    "o okunur ve oraya yazılır.\n"
    "Toplu işlem için: gizlova-batch --help\n"
    "Video için: gizlova-video --help\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before any window system is needed, so they work on a console without a display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kHelp;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "Gizlova v" GIZLOVA_VERSION "\n";
            return 0;
        }
    }
    gizlova::run_opencv_loops_inline_under_tsan();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Gizlova"));
    QApplication::setDesktopFileName(QStringLiteral(GIZLOVA_APP_ID));
    // The standard dialogs' buttons in Turkish, like the rest of the interface.
    gizlova::install_qt_translations(app);

    // Optional: one photo (or video) to open at once (file managers' "open with").
    // --help and --version are answered above; this parser only takes the photo.
    QCommandLineParser arguments;
    arguments.addPositionalArgument(QStringLiteral("fotoğraf"),
                                    QStringLiteral("açılacak fotoğraf ya da video (isteğe bağlı)"));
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
