/*
 * Keeps one photo's edit state: the pixels as loaded, the current result, the face list with its
 * parallel flags, and two snapshot stacks. An operation that can be undone first passes through
 * _save_state, which pushes the state as it stands and empties the redo stack, and only then
 * changes anything. Snapshots hold the result as differences from the loaded photo, so they can be
 * restored only while that photo stays in place; load therefore drops them. A small cache,
 * snapshot_source_ with snapshot_data_, lets consecutive snapshots of one result share a single
 * encoding.
 */
#include "editing/photo_session.h"

#include <algorithm>

#include "imaging/face_box.h"

namespace gizlova {

// The loaded photo shares the caller's pixel buffer, since assigning a cv::Mat copies no pixels,
// while the result gets its own. Raising photo_id_ makes add_detected_faces turn away runs started
// on the previous photo.
void PhotoSession::load(const cv::Mat& rgb) {
    original_image_ = rgb;
    processed_image_ = rgb.clone();
    treated_faces_.clear();
    ++photo_id_;
    face_locations_.clear();
    selected_faces_.clear();
    clear_history();
}

bool PhotoSession::any_selected() const {
    return std::any_of(selected_faces_.begin(), selected_faces_.end(), [](bool flag) { return flag; });
}

// Faces are matched by equal boxes, not by index: with A and B treated and B and C ticked, the
// count is 1.
int PhotoSession::untreated_selected_count() const {
    int count = 0;
    for (const FaceBox& box : selected_face_boxes()) {
        if (std::find(treated_faces_.begin(), treated_faces_.end(), box) == treated_faces_.end()) ++count;
    }
    return count;
}

FaceList PhotoSession::selected_face_boxes() const {
    FaceList boxes;
    for (std::size_t i = 0; i < face_locations_.size() && i < selected_faces_.size(); ++i) {
        if (selected_faces_[i]) boxes.push_back(face_locations_[i]);
    }
    return boxes;
}

void PhotoSession::set_faces(FaceList faces, std::vector<bool> flags) {
    face_locations_ = std::move(faces);
    set_selection(std::move(flags));
}

void PhotoSession::set_selection(std::vector<bool> flags) {
    // Keeps the flags parallel to the faces: for three faces, {false} becomes {false, true, true},
    // and surplus flags are cut off.
    flags.resize(face_locations_.size(), true);
    selected_faces_ = std::move(flags);
}

void PhotoSession::add_face(const FaceBox& box) {
    _save_state();
    face_locations_.push_back(box);
    selected_faces_.push_back(true);
}

bool PhotoSession::delete_face(int index) {
    if (index < 0 || index >= static_cast<int>(face_locations_.size())) return false;
    _save_state();
    face_locations_.erase(face_locations_.begin() + index);
    selected_faces_.erase(selected_faces_.begin() + index);
    return true;
}

int PhotoSession::first_selected_or_first() const {
    if (face_locations_.empty()) return -1;
    const auto first = std::find(selected_faces_.begin(), selected_faces_.end(), true);
    return first == selected_faces_.end() ? 0 : static_cast<int>(first - selected_faces_.begin());
}

bool PhotoSession::select_all(bool selected) {
    if (face_locations_.empty()) return false;
    _save_state();
    std::fill(selected_faces_.begin(), selected_faces_.end(), selected);
    return true;
}

bool PhotoSession::add_detected_faces(std::uint64_t photo_id, const FaceList& boxes) {
    if (photo_id != photo_id_) return false;
    _save_state();
    // The listed faces must keep their places at the front of the merged list, because the resize
    // below leaves existing flags at their indices and ticks only the added tail.
    face_locations_ = merge_faces(std::move(face_locations_), boxes, 0.5);
    selected_faces_.resize(face_locations_.size(), true);
    return true;
}

int PhotoSession::apply_style(const AnonymiseSettings& settings) {
    _save_state();
    const FaceList faces = selected_face_boxes();
    // Starting from the photo rather than the last result keeps styles from piling up, and a face
    // no longer ticked shows again. Working on a local image leaves the current result intact if
    // anonymise_faces throws.
    cv::Mat result = original_image_.clone();
    anonymise_faces(result, faces, settings);
    processed_image_ = result;
    treated_faces_ = faces;
    return static_cast<int>(faces.size());
}

// The photo and photo_id_ stay, so a detection run begun before the reset can still add its faces.
bool PhotoSession::reset() {
    if (original_image_.empty()) return false;
    _save_state();
    processed_image_ = original_image_.clone();
    treated_faces_.clear();
    face_locations_.clear();
    selected_faces_.clear();
    return true;
}

StateSnapshot PhotoSession::_get_current_state_serialized() const {
    StateSnapshot state;
    state.face_locations = face_locations_;
    state.selected_faces = selected_faces_;
    state.treated_faces = treated_faces_;
    // An unchanged result (a deletion, a selection, a detection) is not encoded again.
    if (!processed_image_.empty()) {
        if (!is_same_image(snapshot_source_, processed_image_) || !snapshot_data_) {
            snapshot_data_ = store_result(original_image_, processed_image_);
            snapshot_source_ = processed_image_;
            ++snapshot_encodings_;
        }
        state.processed_image_data = snapshot_data_;
    }
    return state;
}

// Must run before the caller changes anything. With a limit of 20, the 21st push drops the oldest
// entry.
void PhotoSession::_save_state() {
    undo_stack_.push_back(_get_current_state_serialized());
    redo_stack_.clear();
    while (static_cast<int>(undo_stack_.size()) > max_stack_size) undo_stack_.erase(undo_stack_.begin());
}

bool PhotoSession::undo() { return _step(undo_stack_, redo_stack_); }

bool PhotoSession::redo() { return _step(redo_stack_, undo_stack_); }

bool PhotoSession::_step(std::vector<StateSnapshot>& from, std::vector<StateSnapshot>& to) {
    if (from.empty()) return false;
    // The current state has to be captured before the restore overwrites it. With A and B on the
    // undo stack and C current, undo leaves A there, makes B current and puts C on the redo stack.
    to.push_back(_get_current_state_serialized());
    StateSnapshot state = std::move(from.back());
    from.pop_back();
    _apply_state_serialized(state);
    return true;
}

void PhotoSession::_apply_state_serialized(const StateSnapshot& state) {
    face_locations_ = state.face_locations;
    selected_faces_ = state.selected_faces;
    treated_faces_ = state.treated_faces;
    cv::Mat restored;
    if (state.processed_image_data) restored = restore_result(original_image_, *state.processed_image_data);
    if (!restored.empty()) {
        processed_image_ = restored;
        // Recording this result again shares its encoding instead of making another.
        snapshot_source_ = processed_image_;
        snapshot_data_ = state.processed_image_data;
    } else {
        processed_image_ = original_image_.empty() ? cv::Mat() : original_image_.clone();
    }
}

void PhotoSession::adopt_snapshot_encoding(const cv::Mat& pixels, std::shared_ptr<const StoredResult> stored) {
    // A late encoding of a replaced result must not enter the cache, or the next snapshot would
    // record the wrong picture.
    if (!stored || !is_same_image(pixels, processed_image_)) return;
    snapshot_source_ = processed_image_;
    snapshot_data_ = std::move(stored);
}

bool PhotoSession::snapshot_encoding_ready() const {
    return processed_image_.empty() || (snapshot_data_ && is_same_image(snapshot_source_, processed_image_));
}

void PhotoSession::clear_history() {
    undo_stack_.clear();
    redo_stack_.clear();
}

}  // namespace gizlova
