/*
 * Each operation runs on the wrapped session first and emits changed() afterwards, so a directly
 * connected slot already reads the new state. Where the session call returns false, the method
 * returns false too and emits nothing. The void operations have no such check and signal on every
 * call, even if the new values equal the old.
 */
#include "app/session_model.h"

#include <utility>

namespace gizlova {

namespace {
constexpr SessionModel::Changes kEverything = SessionModel::Restart | SessionModel::Faces | SessionModel::Selection |
                                              SessionModel::Result | SessionModel::History;
// Leaves out Restart, because an undo or redo can bring back faces and a result, which is not the
// photo as just loaded.
constexpr SessionModel::Changes kRestored =
    SessionModel::Faces | SessionModel::Selection | SessionModel::Result | SessionModel::History;
}  // namespace

void SessionModel::load(const cv::Mat& rgb) {
    session_.load(rgb);
    emit changed(kEverything);
}

void SessionModel::start_over() {
    // Only the wrapped session is replaced; this QObject stays, so connections to changed()
    // survive.
    session_ = PhotoSession();
    emit changed(kEverything);
}

void SessionModel::set_faces(FaceList faces, std::vector<bool> flags) {
    session_.set_faces(std::move(faces), std::move(flags));
    emit changed(Faces | Selection);
}

void SessionModel::set_selection(std::vector<bool> flags) {
    session_.set_selection(std::move(flags));
    emit changed(Selection);
}

void SessionModel::add_face(const FaceBox& box) {
    session_.add_face(box);
    emit changed(Faces | Selection | History);
}

bool SessionModel::delete_face(int index) {
    if (!session_.delete_face(index)) return false;
    emit changed(Faces | Selection | History);
    return true;
}

bool SessionModel::select_all(bool selected) {
    if (!session_.select_all(selected)) return false;
    emit changed(Selection | History);
    return true;
}

bool SessionModel::add_detected_faces(std::uint64_t photo_id, const FaceList& boxes) {
    if (!session_.add_detected_faces(photo_id, boxes)) return false;
    emit changed(Faces | Selection | History);
    return true;
}

int SessionModel::apply_style(const AnonymiseSettings& settings) {
    int treated = 0;
    // A failed run still signals before the exception goes on to the caller, with History alone.
    try {
        treated = session_.apply_style(settings);
    } catch (...) {
        emit changed(History);  // the snapshot stays; the result does not change
        throw;
    }
    // Also reached when treated is 0, so a listener must not take Result as proof that a face was
    // covered.
    emit changed(Result | History);
    return treated;
}

bool SessionModel::reset() {
    if (!session_.reset()) return false;
    emit changed(kEverything);
    return true;
}

void SessionModel::set_result(const cv::Mat& rgb, FaceList treated) {
    session_.set_result(rgb, std::move(treated));
    emit changed(Result);
}

void SessionModel::_save_state() {
    session_._save_state();
    emit changed(History);
}

bool SessionModel::undo() {
    if (!session_.undo()) return false;
    emit changed(kRestored);
    return true;
}

bool SessionModel::redo() {
    if (!session_.redo()) return false;
    emit changed(kRestored);
    return true;
}

void SessionModel::_apply_state_serialized(const StateSnapshot& state) {
    session_._apply_state_serialized(state);
    // History is not flagged here; undo() and redo() flag it through kRestored and do not pass
    // through this method.
    emit changed(Faces | Selection | Result);
}

void SessionModel::clear_history() {
    session_.clear_history();
    emit changed(History);
}

}  // namespace gizlova
