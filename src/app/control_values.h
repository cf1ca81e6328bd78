#pragma once

// The values the sidebar's controls hold: the widgets show them and write the user's changes
// into them, the handlers read them. Set at start-up; no widgets here.

#include <QString>
#include <optional>
#include <string>

#include "detection/method.h"
#include "toolkit/observable.h"

namespace gizlova {

// The last smart suggestion, applied by its button.
struct SmartParams {
    int blur_strength = 0;
    std::string blur_style;
};

struct ControlValues {
    // The three appearance menus, as settings.json spells them.
    Observable<QString> appearance_mode;
    Observable<QString> color_theme;
    Observable<QString> ui_scaling;
    Observable<int> blur_strength{3};
    // No widget shows it; the thorough box under the detect button overrides it (DetectionController).
    DetectionMethod detection_method = DetectionMethod::Hybrid;
    // The style identifier the radios write ("gaussian", "pixelate", ...).
    Observable<QString> blur_style{QStringLiteral("gaussian")};
    QString blur_color = QStringLiteral("#000000");
    Observable<int> face_margin{15};  // percent of a box's size
    // The privacy floor ("🛡️ Tanınmazlık güvencesi"), kept in settings.json while it is off.
    bool privacy_floor = true;
    // JPEG saved from JPEG keeps the photo's own blocks outside the faces ("💎 JPEG'de yüz dışı
    // kayıpsız"), kept in settings.json while it is off.
    bool lossless_jpeg = true;
    // Absent until the suggestion is first computed.
    std::optional<SmartParams> smart_params;
};

}  // namespace gizlova
