#pragma once

// One photo being edited: the photo as loaded, the current result, its faces with their
// selection flags, and the undo and redo history. No widgets; the window owns one session,
// reads it to draw and calls its operations from its handlers.
//
// Snapshot rules: adding, deleting, selecting or deselecting all, applying a style, resetting
// and adding a detection run's faces each record the state before them (clearing the redo
// stack); ticking a single face does not. At most max_stack_size snapshots are kept.
//
// Threading: not thread-safe; the window calls it on the UI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "history/snapshot.h"
#include "imaging/anonymise.h"
#include "imaging/face_box.h"

namespace gizlova {

// One entry of the edit history.
struct StateSnapshot {
    FaceList face_locations;
    std::vector<bool> selected_faces;
    // The result, losslessly, as its differences from the photo; null when there was none.
    // Snapshots of one unchanged result share it.
    std::shared_ptr<const StoredResult> processed_image_data;
    FaceList treated_faces;  // the boxes that result treated
};

class PhotoSession {
public:
    // ---- the photo ----
    // Replaces the photo (8-bit RGB) and starts over: the result is a copy, no faces, no history.
    void load(const cv::Mat& rgb);
    bool has_photo() const { return !original_image_.empty(); }
    const cv::Mat& original_image() const { return original_image_; }
    const cv::Mat& processed_image() const { return processed_image_; }
    // Changes with every load, so a detection run can tell whether its photo is still the one shown.
    std::uint64_t photo_id() const { return photo_id_; }

    // ---- faces ----
    const FaceList& face_locations() const { return face_locations_; }
    const std::vector<bool>& selected_faces() const { return selected_faces_; }
    std::size_t face_count() const { return face_locations_.size(); }
    bool any_selected() const;
    // The faces whose flag is set, in list order.
    FaceList selected_face_boxes() const;

    // Replaces faces and flags without a snapshot; a face without a flag is ticked.
    void set_faces(FaceList faces, std::vector<bool> flags);
    // Replaces the flags without a snapshot (a single tick); missing flags tick their face.
    void set_selection(std::vector<bool> flags);

    // Records a snapshot, then appends a ticked face.
    void add_face(const FaceBox& box);
    // Records a snapshot, then removes the face at index; false (and nothing recorded) outside the list.
    bool delete_face(int index);
    // The face the Delete key removes: the first ticked one, otherwise the first; -1 when none.
    int first_selected_or_first() const;
    // Records a snapshot and sets every flag; false (and nothing recorded) without faces.
    bool select_all(bool selected);
    // Appends each box of a detection run that overlaps no listed face (nor an earlier box of the
    // run) by more than half, ticked, after one snapshot. Returns false and changes nothing when
    // photo_id is not the photo shown any more.
    bool add_detected_faces(std::uint64_t photo_id, const FaceList& boxes);

    // ---- the result ----
    // Records a snapshot, then the result becomes a copy of the photo with the selected faces
    // anonymised; returns how many faces were selected. On an exception the result is unchanged
    // (the snapshot stays).
    int apply_style(const AnonymiseSettings& settings);
    // Records a snapshot, then the result becomes a copy of the photo and the faces are removed;
    // false (and nothing recorded) without a photo.
    bool reset();
    // Replaces the result as it stands (empty: none), without a snapshot; treated: the boxes
    // it anonymised.
    void set_result(const cv::Mat& rgb, FaceList treated = {}) {
        processed_image_ = rgb;
        treated_faces_ = std::move(treated);
    }
    // The snapshot encoding of pixels (store_result over the photo), made elsewhere (a worker):
    // kept for the next snapshot while pixels is still the result, so recording that snapshot
    // encodes nothing on the caller's thread. Ignored once the result has been replaced.
    void adopt_snapshot_encoding(const cv::Mat& pixels, std::shared_ptr<const StoredResult> stored);
    // Whether the next snapshot already has the current result's encoding.
    bool snapshot_encoding_ready() const;
    // How many times recording a snapshot had to encode the result itself.
    int snapshot_encodings() const { return snapshot_encodings_; }
    // The boxes the current result anonymised (restored with it by undo and redo).
    const FaceList& treated_faces() const { return treated_faces_; }
    // Ticked faces the current result leaves as they are: saving now would show them.
    int untreated_selected_count() const;

    // ---- history ----
    void _save_state();
    // False when there is nothing to undo (redo).
    bool undo();
    bool redo();
    StateSnapshot _get_current_state_serialized() const;
    void _apply_state_serialized(const StateSnapshot& state);
    const std::vector<StateSnapshot>& undo_stack() const { return undo_stack_; }
    const std::vector<StateSnapshot>& redo_stack() const { return redo_stack_; }
    void clear_history();
    int max_stack_size = 20;

private:
    // Records the current state on to, then restores the newest snapshot of from.
    bool _step(std::vector<StateSnapshot>& from, std::vector<StateSnapshot>& to);

    cv::Mat original_image_;  // RGB, 8 bits per channel; empty = none
    cv::Mat processed_image_;  // RGB; empty = none
    std::uint64_t photo_id_ = 0;
    FaceList face_locations_;
    std::vector<bool> selected_faces_;  // parallel to face_locations_
    FaceList treated_faces_;
    std::vector<StateSnapshot> undo_stack_;
    std::vector<StateSnapshot> redo_stack_;
    // The last recorded result and its encoding, so an unchanged result is not encoded again
    // (held by reference: results are replaced as a whole, never drawn on in place).
    mutable cv::Mat snapshot_source_;
    mutable std::shared_ptr<const StoredResult> snapshot_data_;
    mutable int snapshot_encodings_ = 0;
};

}  // namespace gizlova
