#include "common/resources.h"

#include <QDir>
#include <QFileInfo>

namespace gizlova {

QString resource_directory(const QString& application_dir) {
    if (!application_dir.isEmpty()) {
        const QString installed =
            QDir::cleanPath(application_dir + QStringLiteral("/../") + QStringLiteral(GIZLOVA_INSTALL_DATADIR));
        if (QFileInfo(installed).isDir()) return installed;
    }
    return QDir::current().absolutePath();
}

}  // namespace gizlova
