/*
 * Finds data files by probing the disk on every call, with nothing cached.
 */
#include "common/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace gizlova {

QString resource_directory(const QString& application_dir) {
    if (!application_dir.isEmpty()) {
        // cleanPath folds the "..", so "/opt/x/bin" and "share/gizlova" give
        // "/opt/x/share/gizlova".
        const QString installed =
            QDir::cleanPath(application_dir + QStringLiteral("/../") + QStringLiteral(GIZLOVA_INSTALL_DATADIR));
        if (QFileInfo(installed).isDir()) return installed;
    }
    return QDir::current().absolutePath();
}

std::string resource_file_path(const std::string& relative_path) {
    // Qt knows the program's directory only once an application object exists.
    const QString app_dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QString joined = resource_directory(app_dir) + QLatin1Char('/') + QString::fromStdString(relative_path);
    return QDir::toNativeSeparators(joined).toStdString();
}

}  // namespace gizlova
