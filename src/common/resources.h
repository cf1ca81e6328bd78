#pragma once

#include <QString>
#include <string>

namespace gizlova {

// Where the application's data files are: the installed data directory beside the program
// (<program dir>/../share/gizlova, which the build tree mirrors) when it exists, otherwise
// the current working directory made absolute.
QString resource_directory(const QString& application_dir);

// The path of one data file (a model, a cascade) for the running program: in the resource
// directory beside it, or in the working directory when no application object exists yet.
std::string resource_file_path(const std::string& relative_path);

}  // namespace gizlova
