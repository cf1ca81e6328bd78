#include <QLabel>

#include "app/face_blur_app.h"
#include "app/ui_background.h"
#include "app/user_texts.h"
#include "history/snapshot.h"

namespace gizlova {

void FaceBlurApp::undo() {
    if (busy()) return;  // a result on its way would land on the restored state
    if (!session_.undo()) {
        status_label->setText(QStringLiteral("ℹ️ Geri alınacak işlem yok"));
        return;
    }
    status_label->setText(QStringLiteral("↩️ İşlem geri alındı"));
}

void FaceBlurApp::redo() {
    if (busy()) return;
    if (!session_.redo()) {
        status_label->setText(QStringLiteral("ℹ️ İleri alınacak işlem yok"));
        return;
    }
    status_label->setText(QStringLiteral("↪️ İşlem yinelendi"));
}

void FaceBlurApp::_prepare_snapshot_encoding(SessionModel::Changes what) {
    if (!what.testFlag(SessionModel::Restart) && !what.testFlag(SessionModel::Result)) return;
    if (session_.engine().snapshot_encoding_ready()) return;
    // The result is replaced as a whole, never changed in place: the worker may read it.
    // The photo is never changed in place either.
    const cv::Mat pixels = session_.processed_image();
    run_in_background(
        &workers_, this,
        [original = session_.original_image(), pixels] {
            try {
                return store_result(original, pixels);
            } catch (const std::exception&) {
                return std::shared_ptr<const StoredResult>();  // the snapshot encodes it when the edit is recorded
            }
        },
        [this, pixels](const std::shared_ptr<const StoredResult>& stored) {
            session_.adopt_snapshot_encoding(pixels, stored);
        });
}

}  // namespace gizlova
