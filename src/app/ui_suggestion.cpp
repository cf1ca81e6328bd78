#include <QLabel>
#include <QPushButton>

#include "app/face_blur_app.h"
#include "imaging/suggestion.h"

namespace gizlova {

void FaceBlurApp::_update_smart_suggestions() {
    if (session.face_locations().empty() || !session.has_photo()) {
        suggestion_label->setText(QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
        apply_suggestion_btn->setEnabled(false);
        return;
    }
    const auto suggestion =
        compute_smart_suggestion(session.face_locations(), session.selected_faces(), controls.face_margin.get() / 100.0,
                                 controls.privacy_floor);
    controls.smart_params = SmartParams{suggestion->strength, std::string(style_id(suggestion->style))};
    suggestion_label->setText(QString::fromStdString(suggestion_text(*suggestion)));
    apply_suggestion_btn->setEnabled(true);
}

void FaceBlurApp::apply_smart_suggestion() {
    if (!controls.smart_params) return;
    controls.blur_strength.set(controls.smart_params->blur_strength);
    controls.blur_style.set(QString::fromStdString(controls.smart_params->blur_style));
    on_blur_change(controls.smart_params->blur_strength);
    status_label->setText(QStringLiteral("🪄 Akıllı öneriler uygulandı!"));
    if (!session.face_locations().empty()) update_preview_with_selection();
}

}  // namespace gizlova
