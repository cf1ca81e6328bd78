#include <QLabel>

#include "app/face_blur_app.h"
#include "app/user_texts.h"

namespace gizlova {

void FaceBlurApp::undo() {
    if (_busy()) return;  // a result on its way would land on the restored state
    if (!session.undo()) {
        status_label->setText(QStringLiteral("ℹ️ Geri alınacak işlem yok"));
        return;
    }
    _show_restored_state();
    status_label->setText(QStringLiteral("↩️ İşlem geri alındı"));
}

void FaceBlurApp::redo() {
    if (_busy()) return;
    if (!session.redo()) {
        status_label->setText(QStringLiteral("ℹ️ İleri alınacak işlem yok"));
        return;
    }
    _show_restored_state();
    status_label->setText(QStringLiteral("↪️ İşlem yinelendi"));
}

void FaceBlurApp::_show_restored_state() {
    update_face_checkboxes();
    // With faces the overlay replaces the picture at once, so the result is shown only without them.
    const bool overlay = !session.face_locations().empty() && session.has_photo();
    if (!session.processed_image().empty() && !overlay) display_image(session.processed_image());
    if (overlay) update_preview_with_selection();
    _update_smart_suggestions();
    if (face_count_label) face_count_label->setText(texts::face_count_text(session.face_count()));
}

}  // namespace gizlova
