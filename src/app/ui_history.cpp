#include <QLabel>

#include "app/face_blur_app.h"
#include "app/user_texts.h"

namespace gizlova {

void FaceBlurApp::undo() {
    if (_busy()) return;  // a result on its way would land on the restored state
    if (!session_.undo()) {
        status_label->setText(QStringLiteral("ℹ️ Geri alınacak işlem yok"));
        return;
    }
    status_label->setText(QStringLiteral("↩️ İşlem geri alındı"));
}

void FaceBlurApp::redo() {
    if (_busy()) return;
    if (!session_.redo()) {
        status_label->setText(QStringLiteral("ℹ️ İleri alınacak işlem yok"));
        return;
    }
    status_label->setText(QStringLiteral("↪️ İşlem yinelendi"));
}

}  // namespace gizlova
