#pragma once

// Opening a folder in the system's file manager (the batch's "open the folder" answer).

#include <QString>
#include <QStringList>
#include <string>

namespace gizlova {

// How the output folder is opened in the system's file manager: the program and its only
// argument. system is "Windows", "Darwin" or anything else.
struct FileManagerCommand {
    std::string program;
    std::string argument;
};
FileManagerCommand file_manager_command(const std::string& system, const std::string& folder);

// Starts program with arguments, detached; the reason it could not be started, empty when it was.
QString start_file_manager(const QString& program, const QStringList& arguments);

}  // namespace gizlova
