/*
 * Builds the command that opens a folder on each platform and starts a program detached. One
 * function maps the system name to a program and one argument, rewriting the path only for
 * explorer and passing it through untouched otherwise. The other launches the program and
 * arguments it is given and turns a failure into text, so an empty string means success. They
 * share no state.
 */
#include "app/batch/ui_file_manager.h"

#include <QProcess>
#include <algorithm>
#include <sstream>
#include <vector>

namespace gizlova {

namespace {

// The Windows normal form of a path: backslashes, no doubled separators, "." and ".." folded.
std::string windows_normal_path(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    std::string prefix;
    std::size_t pos = 0;
    if (p.size() >= 2 && p[1] == ':') {
        prefix = p.substr(0, 2);
        pos = 2;
    } else if (p.starts_with("\\\\")) {
        // \\server\share stays a network prefix.
        prefix = "\\\\";
        pos = 2;
    }
    const bool absolute = pos < p.size() && p[pos] == '\\';
    // C:\a is rooted, while C:a is relative to the drive's current folder, so the separator is
    // added only when the input had one.
    if (absolute && prefix != "\\\\") prefix += '\\';
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(p.substr(pos));
    while (std::getline(in, part, '\\')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            // Nothing lies above a root, so the ".." is dropped there, while a relative path keeps
            // it: C:/a/../../b gives C:\b, and ../a gives ..\a.
            if (absolute || prefix == "\\\\") continue;
        }
        parts.push_back(part);
    }
    std::string result = prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) result += (i ? "\\" : "") + parts[i];
    return result.empty() ? "." : result;
}

}  // namespace

FileManagerCommand file_manager_command(const std::string& system, const std::string& folder) {
    if (system == "Windows") return {"explorer", windows_normal_path(folder)};
    if (system == "Darwin") return {"open", folder};
    return {"xdg-open", folder};
}

QString start_file_manager(const QString& program, const QStringList& arguments) {
    // Detached: a file manager that stays in the foreground must not hold the window.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (process.startDetached()) return {};
    const QString error = process.errorString();
    return error.isEmpty() ? QStringLiteral("%1 başlatılamadı").arg(program) : error;
}

}  // namespace gizlova
