#pragma once

#include <QString>
#include <string>

#include "app/settings.h"

namespace gizlova {

class FaceBlurApp;

// Process-wide values, written once before the window exists.
extern bool MEDIAPIPE_AVAILABLE;
extern Settings user_settings;

// The resource directory joined with relative_path (whether or not the file exists).
std::string get_resource_path(const std::string& relative_path);

// Process start before any window exists: notes whether the neural detector is built in
// (printing the console line when it is not), reads settings.json into user_settings and
// applies its appearance mode and colour theme, so the first widget is built in them.
void prepare_process();

// A photo named on the command line ("gizlova PHOTO", as a file manager's "open with" starts
// the program): the window is built at once rather than after the start-up delay, and the photo
// opened as the open dialog would; a file that cannot be read gives the usual load error.
void open_photo_at_start(FaceBlurApp& window, const QString& path);

// The operating system's name as the platform reports it: "Windows", "Darwin", or the
// kernel's own name ("Linux", "FreeBSD").
std::string system_name();

// Start values of the three appearance fields: the settings' texts; a member that is not a
// text gives its default.
QString setting_text(const Settings& settings, const QString& key);

}  // namespace gizlova
