#pragma once

#include <QString>

namespace gizlova {

// Where the application's data files are: the installed data directory beside the program
// (<program dir>/../share/gizlova, which the build tree mirrors) when it exists, otherwise
// the current working directory made absolute.
QString resource_directory(const QString& application_dir);

}  // namespace gizlova
