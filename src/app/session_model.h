#pragma once

// The window's photo session: the widget-free PhotoSession behind a QObject that says what each
// operation changed. The window edits the photo only through it and refreshes its face list,
// counts, suggestion and canvas from the one changed() signal, so a handler never has to know
// which parts of the window show what it touched.
//
// Threading: UI thread only, like the session it wraps.

#include <QFlags>
#include <QObject>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "editing/photo_session.h"

namespace gizlova {

class SessionModel : public QObject {
    Q_OBJECT
public:
    // What an operation changed; one changed() signal carries all of it.
    enum Change : unsigned {
        Restart = 1u << 0,  // the photo shown as loaded with no faces: a load or a reset
        Faces = 1u << 1,  // the list of faces (a face added, deleted, detected, restored)
        Selection = 1u << 2,  // the tick flags
        Result = 1u << 3,  // the anonymised result
        History = 1u << 4,  // the undo or redo stack
    };
    Q_DECLARE_FLAGS(Changes, Change)

    explicit SessionModel(QObject* parent = nullptr) : QObject(parent) {}

    // The engine's session, to read (its operations go through this object).
    const PhotoSession& engine() const { return session_; }

    // ---- reading: as PhotoSession ----
    bool has_photo() const { return session_.has_photo(); }
    const cv::Mat& original_image() const { return session_.original_image(); }
    const cv::Mat& processed_image() const { return session_.processed_image(); }
    std::uint64_t photo_id() const { return session_.photo_id(); }
    const FaceList& face_locations() const { return session_.face_locations(); }
    const std::vector<bool>& selected_faces() const { return session_.selected_faces(); }
    std::size_t face_count() const { return session_.face_count(); }
    bool any_selected() const { return session_.any_selected(); }
    FaceList selected_face_boxes() const { return session_.selected_face_boxes(); }
    int first_selected_or_first() const { return session_.first_selected_or_first(); }
    const FaceList& treated_faces() const { return session_.treated_faces(); }
    int untreated_selected_count() const { return session_.untreated_selected_count(); }
    StateSnapshot _get_current_state_serialized() const { return session_._get_current_state_serialized(); }
    const std::vector<StateSnapshot>& undo_stack() const { return session_.undo_stack(); }
    const std::vector<StateSnapshot>& redo_stack() const { return session_.redo_stack(); }
    int max_stack_size() const { return session_.max_stack_size; }

    // ---- operations: as PhotoSession's, each followed by one changed() when it changed anything ----
    void load(const cv::Mat& rgb);
    // A fresh session (no photo), as at start-up.
    void start_over();
    void set_faces(FaceList faces, std::vector<bool> flags);
    void set_selection(std::vector<bool> flags);
    void add_face(const FaceBox& box);
    bool delete_face(int index);
    bool select_all(bool selected);
    bool add_detected_faces(std::uint64_t photo_id, const FaceList& boxes);
    int apply_style(const AnonymiseSettings& settings);
    bool reset();
    void set_result(const cv::Mat& rgb, FaceList treated = {});
    void _save_state();
    bool undo();
    bool redo();
    void _apply_state_serialized(const StateSnapshot& state);
    void clear_history();
    // The next snapshot's encoding, made on a worker (not a change anyone sees: no signal).
    void adopt_snapshot_encoding(const cv::Mat& pixels, std::shared_ptr<const StoredResult> stored) {
        session_.adopt_snapshot_encoding(pixels, std::move(stored));
    }

signals:
    void changed(gizlova::SessionModel::Changes what);

private:
    PhotoSession session_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SessionModel::Changes)

}  // namespace gizlova
