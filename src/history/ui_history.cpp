/*
 * Keeps the undo and redo history of the app's faces, selection and processed image. A snapshot is
 * taken of the current state, pushed on one stack, and a snapshot popped from the other is
 * applied. Taking and applying snapshots share a one-entry JPEG cache, snapshot_source_ with
 * snapshot_jpeg_, which must change together.
 */
#include <QLabel>

#include "app/face_blur_app.h"
#include "history/snapshot.h"

namespace gizlova {

StateSnapshot FaceBlurApp::_get_current_state_serialized() const {
    StateSnapshot state;
    state.face_locations = face_locations;
    state.selected_faces = selected_faces;
    // An unchanged result (a deletion, a selection, a detection) is not encoded again.
    if (!processed_image.empty()) {
        if (!is_same_image(snapshot_source_, processed_image)) {
            snapshot_jpeg_ = encode_snapshot_jpeg(processed_image);
            // Holding this reference keeps the buffer allocated, so a later result cannot land at
            // the same address and be mistaken for it.
            snapshot_source_ = processed_image;
        }
        state.processed_image_jpeg = snapshot_jpeg_;
    }
    return state;
}

// Must run before a change, since undo() brings back the state on top of the stack.
void FaceBlurApp::_save_state() {
    undo_stack.push_back(_get_current_state_serialized());
    redo_stack.clear();
    while (static_cast<int>(undo_stack.size()) > max_stack_size) undo_stack.erase(undo_stack.begin());
}

void FaceBlurApp::undo() {
    if (undo_stack.empty()) {
        status_label->setText(QStringLiteral("ℹ️ Geri alınacak işlem yok"));
        return;
    }
    // Recorded before applying, which overwrites the current state.
    redo_stack.push_back(_get_current_state_serialized());
    StateSnapshot state = std::move(undo_stack.back());
    undo_stack.pop_back();
    _apply_state_serialized(state);
    status_label->setText(QStringLiteral("↩️ İşlem geri alındı"));
}

void FaceBlurApp::redo() {
    if (redo_stack.empty()) {
        status_label->setText(QStringLiteral("ℹ️ İleri alınacak işlem yok"));
        return;
    }
    // Needs no trimming: undo() and redo() keep the stacks' combined size constant, and
    // _save_state() empties redo_stack.
    undo_stack.push_back(_get_current_state_serialized());
    StateSnapshot state = std::move(redo_stack.back());
    redo_stack.pop_back();
    _apply_state_serialized(state);
    status_label->setText(QStringLiteral("↪️ İşlem yinelendi"));
}

void FaceBlurApp::_apply_state_serialized(const StateSnapshot& state) {
    face_locations = state.face_locations;
    selected_faces = state.selected_faces;

    cv::Mat restored = decode_snapshot_jpeg(state.processed_image_jpeg);
    if (!restored.empty()) {
        processed_image = restored;
        // Recording this result again reuses its bytes instead of adding a JPEG generation.
        snapshot_source_ = processed_image;
        snapshot_jpeg_ = state.processed_image_jpeg;
    } else {
        // A snapshot without a decodable image falls back to the original, cloned so that edits to
        // the result cannot reach it.
        processed_image = original_image.empty() ? cv::Mat() : original_image.clone();
    }

    update_face_checkboxes();
    // With faces the overlay replaces the picture at once, so the result is shown only without them.
    const bool overlay = !face_locations.empty() && !original_image.empty();
    if (!processed_image.empty() && !overlay) display_image(processed_image);
    if (overlay) update_preview_with_selection();
    _update_smart_suggestions();
}

}  // namespace gizlova
