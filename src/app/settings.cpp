#include "app/settings.h"

namespace gizlova {

QString Settings::text(const QString& key) const {
    for (const auto& [k, v] : members) {
        if (k == key) return v.isString() ? v.toString() : QString();
    }
    return {};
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

// TODO(app): read and write settings.json.
Settings load_settings() { return default_settings(); }
void save_settings(const Settings&) {}

}  // namespace gizlova
