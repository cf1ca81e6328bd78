/*
 * Shows the suggested blur settings for the current faces and applies them on request. The refresh
 * stores the suggestion in smart_params, and the apply step does nothing until one is stored.
 */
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
    // A face_margin of 30 is passed as 0.3.
    const auto suggestion = compute_smart_suggestion(session.face_locations(), session.selected_faces(), face_margin.get() / 100.0);
    smart_params = SmartParams{suggestion->strength, suggestion->style};
    suggestion_label->setText(QString::fromStdString(suggestion_text(*suggestion)));
    apply_suggestion_btn->setEnabled(true);
}

void FaceBlurApp::apply_smart_suggestion() {
    if (!smart_params) return;
    blur_strength.set(smart_params->blur_strength);
    blur_style.set(QString::fromStdString(smart_params->blur_style));
    // Observable::set runs watchers only, so the handler for a user's change is called by hand.
    on_blur_change(smart_params->blur_strength);
    status_label->setText(QStringLiteral("🪄 Akıllı öneriler uygulandı!"));
    if (!session.face_locations().empty()) update_preview_with_selection();
}

}  // namespace gizlova
