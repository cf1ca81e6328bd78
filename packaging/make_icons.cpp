// make_icons SOURCE.png OUTPUT_DIR NAME SIZE...
// Writes OUTPUT_DIR/<SIZE>x<SIZE>/apps/NAME.png for each size, scaled smoothly from the one
// source picture, so the hicolor icons never drift apart.
#include <QDir>
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // argv[0] is the program itself, so a call with a single size already has argc 5.
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_icons SOURCE.png OUTPUT_DIR NAME SIZE...\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "make_icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage rgba = source.convertToFormat(QImage::Format_ARGB32);
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        // atoi turns text that is not a number into 0, which is refused here too. Sizes accepted
        // earlier in the list have already been written by then.
        if (size <= 0 || size > rgba.width()) {
            std::fprintf(stderr, "make_icons: size %s is not between 1 and the source's %d\n", argv[i], rgba.width());
            return 1;
        }
        // The one arg(size) fills both places marked %2, so 48 gives OUTPUT_DIR/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        const QString file = folder + QLatin1Char('/') + QString::fromLocal8Bit(argv[3]) + QStringLiteral(".png");
        // The ratio is kept, so only a square source fills the whole size: 512 x 256 at size 64
        // becomes 64 x 32.
        const QImage scaled = rgba.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!QDir().mkpath(folder) || !scaled.save(file, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
