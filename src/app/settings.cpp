#include "app/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gizlova {

namespace {

const QString kFileName = QStringLiteral("settings.json");
const char* const kWrittenKeys[] = {"appearance_mode", "color_theme", "ui_scaling"};
// Safeguards on by default: the file names them only while the user has switched them off.
const QString kThoroughKey = QStringLiteral("thorough_detection");
const QString kPrivacyFloorKey = QStringLiteral("privacy_floor");
const QString kLosslessJpegKey = QStringLiteral("lossless_jpeg");
const QString kLastOpenFolderKey = QStringLiteral("last_open_folder");
const QString kRecentFilesKey = QStringLiteral("recent_files");

// On unless the member is exactly false (absent or any other value means the default).
bool default_on(const Settings& settings, const QString& key) {
    const QJsonValue v = settings.value(key);
    return !(v.isBool() && !v.toBool());
}

// JSON string literal in pure ASCII: quotes, backslashes and control characters escaped,
// every UTF-16 unit outside printable ASCII as \uXXXX (so astral characters become pairs).
void append_ascii_json_string(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (u >= 0x20 && u < 0x7f) {
            out += static_cast<char>(u);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xf];
        }
    }
    out += '"';
}

void append_ascii_json_value(QByteArray& out, const QJsonValue& value) {
    if (value.isString()) {
        append_ascii_json_string(out, value.toString());
        return;
    }
    // Values other than texts only reach here from a hand-edited file; keep them as they were.
    QByteArray compact = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    compact = compact.mid(1, compact.size() - 2);
    for (const char c : compact) {
        if (static_cast<unsigned char>(c) < 0x80) out += c;
    }
    if (compact.isEmpty()) out += "null";
}

// The settings file is a few dozen bytes; anything far larger is not one.
constexpr qint64 kMaxSettingsBytes = 1 << 20;

// The file's bytes, or nothing when it is absent, unreadable, not a regular file (a FIFO would
// block start-up, a device never end) or too large.
std::optional<QByteArray> read_settings_file(const QString& name) {
    const QByteArray native = QFile::encodeName(name);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSettingsBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxSettingsBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxSettingsBytes) return std::nullopt;
    return bytes;
}

}  // namespace

QString Settings::text(const QString& key) const {
    const QJsonValue v = value(key);
    return v.isString() ? v.toString() : QString();
}

QJsonValue Settings::value(const QString& key) const {
    for (const auto& [k, v] : members) {
        if (k == key) return v;
    }
    return QJsonValue(QJsonValue::Undefined);
}

void Settings::set(const QString& key, const QJsonValue& value) {
    for (auto& [k, v] : members) {
        if (k == key) {
            v = value;
            return;
        }
    }
    members.emplace_back(key, value);
}

Settings default_settings() {
    Settings s;
    s.set(QStringLiteral("appearance_mode"), QStringLiteral("dark"));
    s.set(QStringLiteral("color_theme"), QStringLiteral("blue"));
    s.set(QStringLiteral("ui_scaling"), QStringLiteral("100%"));
    return s;
}

QString configuration_folder() {
    // Relative values are invalid for XDG base directories and are ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home)) return {};
        base = home + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base + QStringLiteral("/gizlova"));
}

QString settings_file_path() {
    const QFileInfo here(kFileName);
    if (here.exists() || here.isSymLink()) return kFileName;
    const QString folder = configuration_folder();
    return folder.isEmpty() ? kFileName : folder + QLatin1Char('/') + kFileName;
}

Settings load_settings() {
    Settings settings = default_settings();
    const std::optional<QByteArray> read = read_settings_file(settings_file_path());
    if (!read) return settings;
    const QByteArray& bytes = *read;

    // Undecodable text counts as an unreadable file.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return settings;

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(decoded.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return settings;
    const QJsonObject object = doc.object();
    // The object's keys are unique, so only a default can already hold one: each member is
    // looked up among the few defaults, never among the members before it (a file of 100,000
    // keys would otherwise take minutes to open the window).
    const std::size_t defaults = settings.members.size();
    settings.members.reserve(defaults + std::size_t(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const auto end = settings.members.begin() + std::ptrdiff_t(defaults);
        const auto known = std::find_if(settings.members.begin(), end, [&](const auto& m) { return m.first == key; });
        if (known != end) known->second = it.value();
        else settings.members.emplace_back(key, it.value());
    }
    return settings;
}

QByteArray settings_file_bytes(const Settings& settings) {
    const Settings defaults = default_settings();
    QByteArray out = "{";
    bool first = true;
    for (const char* key : kWrittenKeys) {
        if (!first) out += ", ";
        first = false;
        const QString name = QString::fromLatin1(key);
        QJsonValue value = settings.value(name);
        if (value.isUndefined()) value = defaults.value(name);
        append_ascii_json_string(out, name);
        out += ": ";
        append_ascii_json_value(out, value);
    }
    if (const QString folder = last_open_folder(settings); !folder.isEmpty()) {
        out += ", ";
        append_ascii_json_string(out, kLastOpenFolderKey);
        out += ": ";
        append_ascii_json_string(out, folder);
    }
    if (const QStringList recent = recent_files(settings); !recent.isEmpty()) {
        out += ", ";
        append_ascii_json_string(out, kRecentFilesKey);
        out += ": [";
        for (int i = 0; i < recent.size(); ++i) {
            if (i > 0) out += ", ";
            append_ascii_json_string(out, recent[i]);
        }
        out += "]";
    }
    for (const QString& key : {kThoroughKey, kPrivacyFloorKey, kLosslessJpegKey}) {
        if (default_on(settings, key)) continue;
        out += ", ";
        append_ascii_json_string(out, key);
        out += ": false";
    }
    out += "}";
    return out;
}

QStringList recent_files(const Settings& settings) {
    QStringList paths;
    const QJsonValue value = settings.value(kRecentFilesKey);
    if (!value.isArray()) return paths;
    for (const QJsonValue& entry : value.toArray()) {
        if (entry.isString() && !entry.toString().isEmpty() && !paths.contains(entry.toString()))
            paths << entry.toString();
        if (paths.size() == kMaxRecentFiles) break;
    }
    return paths;
}

void set_recent_files(Settings& settings, const QStringList& paths) {
    QJsonArray array;
    for (const QString& path : paths.mid(0, kMaxRecentFiles)) array.append(path);
    settings.set(kRecentFilesKey, array);
}

void add_recent_file(Settings& settings, const QString& path) {
    QStringList paths = recent_files(settings);
    paths.removeAll(path);
    paths.prepend(path);
    set_recent_files(settings, paths);
}

bool thorough_detection(const Settings& settings) { return default_on(settings, kThoroughKey); }

void set_thorough_detection(Settings& settings, bool on) { settings.set(kThoroughKey, on); }

bool privacy_floor(const Settings& settings) { return default_on(settings, kPrivacyFloorKey); }

void set_privacy_floor(Settings& settings, bool on) { settings.set(kPrivacyFloorKey, on); }

bool lossless_jpeg(const Settings& settings) { return default_on(settings, kLosslessJpegKey); }

void set_lossless_jpeg(Settings& settings, bool on) { settings.set(kLosslessJpegKey, on); }

QString last_open_folder(const Settings& settings) { return settings.text(kLastOpenFolderKey); }

void set_last_open_folder(Settings& settings, const QString& folder) { settings.set(kLastOpenFolderKey, folder); }

void save_settings(const Settings& settings) {
    const QString path = settings_file_path();
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) return;
    // Written beside the old file and renamed over it, so a failure never leaves an empty
    // or cut-short settings.json behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    const QByteArray bytes = settings_file_bytes(settings);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

std::optional<double> parse_scaling(const QString& text) {
    QString digits = text;
    digits.remove(QLatin1Char('%'));
    digits = digits.trimmed();
    if (digits.startsWith(QLatin1Char('+'))) digits.remove(0, 1);
    if (digits.isEmpty()) return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    bool ok = false;
    const int percent = digits.toInt(&ok);
    // Beyond this range the window is unusable (at 5000% one frame buffer alone takes gigabytes).
    if (!ok || percent < kMinScalingPercent || percent > kMaxScalingPercent) return std::nullopt;
    return percent / 100.0;
}

}  // namespace gizlova
