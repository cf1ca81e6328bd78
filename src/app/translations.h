#pragma once

#include <QString>

class QCoreApplication;

namespace gizlova {

// Installs Qt's own Turkish catalogue (qtbase_tr: the standard dialogs' buttons, the file
// dialogs) on the application. folder defaults to Qt's translations directory. Returns
// whether it loaded; a missing or unreadable catalogue leaves English, silently.
bool install_qt_translations(QCoreApplication& app, const QString& folder = QString());

}  // namespace gizlova
