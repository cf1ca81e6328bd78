/*
 * Turns the current faces, the ticked ones, the margin and the privacy floor into a suggested blur
 * strength and style. The result is shown as text and kept in controls_.smart_params, where it
 * waits for the apply step to copy it into the controls and redraw the preview.
 */
#include <QLabel>
#include <QPushButton>

#include "app/face_blur_app.h"
#include "imaging/suggestion.h"

namespace gizlova {

void FaceBlurApp::_update_smart_suggestions() {
    if (session_.face_locations().empty() || !session_.has_photo()) {
        suggestion_label->setText(QStringLiteral("✨ Akıllı Öneri: (Henüz yok)"));
        apply_suggestion_btn->setEnabled(false);
        return;
    }
    // The margin control holds a percentage and the computation takes a fraction: 25 goes in as
    // 0.25.
    const auto suggestion = compute_smart_suggestion(session_.face_locations(), session_.selected_faces(),
                                                     controls_.face_margin.get() / 100.0, controls_.privacy_floor);
    controls_.smart_params = SmartParams{suggestion->strength, std::string(style_id(suggestion->style))};
    suggestion_label->setText(QString::fromStdString(suggestion_text(*suggestion)));
    apply_suggestion_btn->setEnabled(true);
}

void FaceBlurApp::apply_smart_suggestion() {
    if (!controls_.smart_params) return;
    controls_.blur_strength.set(controls_.smart_params->blur_strength);
    controls_.blur_style.set(QString::fromStdString(controls_.smart_params->blur_style));
    on_blur_change(controls_.smart_params->blur_strength);
    status_label->setText(QStringLiteral("🪄 Akıllı öneriler uygulandı!"));
    if (!session_.face_locations().empty()) update_preview_with_selection();
}

}  // namespace gizlova
