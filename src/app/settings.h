#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace gizlova {

// The appearance settings record: defaults first, then the file's members written over
// them (same keys replaced in place, new keys appended). Members other than the three
// known ones are carried but never read or written back.
struct Settings {
    std::vector<std::pair<QString, QJsonValue>> members;

    // The member's value as text; "" when absent or not a text.
    QString text(const QString& key) const;
    // The member's value; an undefined value when absent.
    QJsonValue value(const QString& key) const;
    void set(const QString& key, const QJsonValue& value);
};

Settings default_settings();
// Gizlova's folder in the user's configuration folder: $XDG_CONFIG_HOME/gizlova when that
// variable is an absolute path, otherwise $HOME/.config/gizlova; "" when there is no home.
QString configuration_folder();
// Where settings.json is read and written: the current working directory's file when one is
// there (so a user who keeps one in the folder Gizlova starts from goes on using it), otherwise
// the one in configuration_folder() (the current working directory's when there is no home).
QString settings_file_path();
// Reads settings_file_path(); defaults on any failure.
Settings load_settings();
// Writes appearance_mode, color_theme and ui_scaling to settings_file_path() (creating the
// configuration folder when needed), then "thorough_detection": false, "privacy_floor": false and
// "lossless_jpeg": false only while those defaults are off (so the file keeps its three-member form for everyone
// else), atomically; silently does nothing on failure.
void save_settings(const Settings& settings);

// Thorough detection (the default): off only when the member is exactly false (absent, true
// or any other value means on).
bool thorough_detection(const Settings& settings);
void set_thorough_detection(Settings& settings, bool on);

// The privacy floor of the soft styles (the default): off only when the member is exactly false.
bool privacy_floor(const Settings& settings);
void set_privacy_floor(Settings& settings, bool on);

// JPEG saved from JPEG keeps the photo's blocks outside the faces (the default): off only when
// the member "lossless_jpeg" is exactly false.
bool lossless_jpeg(const Settings& settings);
void set_lossless_jpeg(Settings& settings, bool on);

// The folder of the photo last opened, where the next open dialog starts; "" when none. Written
// only while it is set.
QString last_open_folder(const Settings& settings);
void set_last_open_folder(Settings& settings, const QString& folder);

// The photos opened last, newest first, at most kMaxRecentFiles; written only while there are any.
inline constexpr int kMaxRecentFiles = 8;
QStringList recent_files(const Settings& settings);
// Puts path first (once), dropping the oldest beyond kMaxRecentFiles.
void add_recent_file(Settings& settings, const QString& path);
void set_recent_files(Settings& settings, const QStringList& paths);

// The one-line ASCII form save_settings writes (non-ASCII as \u escapes).
QByteArray settings_file_bytes(const Settings& settings);

// Interface scales a window can use; start-up treats anything outside as 100%.
inline constexpr int kMinScalingPercent = 50;
inline constexpr int kMaxScalingPercent = 300;

// "120%" -> 1.2: every "%" removed, the rest read as a whole decimal number over 100.
// nullopt when the rest is not a whole number or lies outside 50%-300%.
std::optional<double> parse_scaling(const QString& text);

}  // namespace gizlova
