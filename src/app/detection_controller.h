#pragma once

// The window's detection runs: the thorough box and its hint under the detect button, the runs
// on the window's thread pool, their cancel flags and serials, and the thorough progress on the
// status line. The window asks it to start a run on its photo and gets each current run's
// outcome back through on_outcome; a run on a photo replaced meanwhile is stopped and its
// outcome dropped.
//
// Threading: every method runs on the UI thread. A run copies the photo and the detectors when
// it starts; its progress and outcome come back through app/ui_background.h.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include <opencv2/core.hpp>

#include "app/detection_runs.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "imaging/face_box.h"

class QCheckBox;
class QLabel;
class QThreadPool;

namespace gizlova {

class PackLayout;

// What one detection run hands back to the window.
struct DetectionOutcome {
    FaceList boxes;
    FaceList candidates;  // places to check (thorough runs), never treated unless accepted
    bool skipped = false;  // the window was closing or the photo was replaced
    bool model_missing = false;
    QString error;  // the detector's failure text; empty when it worked
    bool no_detector = false;  // error is the missing detector's own message, shown alone
};

class DetectionController : public QObject {
    Q_OBJECT
public:
    DetectionController(QObject* parent, QThreadPool& workers);

    // The box and hint under the detect button; the box starts with the saved choice.
    void build_thorough_option(PackLayout* column, bool thorough_on);
    // The user ticked or cleared the box (after the choice is kept): the window writes settings.json.
    std::function<void(bool on)> on_thorough_changed;
    // A current run finished on photo photo_id (not skipped); method is the one it ran.
    std::function<void(std::uint64_t photo_id, DetectionMethod method, const DetectionOutcome& outcome)> on_outcome;
    // The text the status line shows for a thorough run's progress.
    std::function<void(const QString& text)> on_status;
    // A thorough run's progress in percent; -1 once no run reports any.
    std::function<void(int percent)> on_progress;

    // The method a run uses now: thorough while the box is ticked, else selected.
    DetectionMethod run_method(DetectionMethod selected) const;
    bool thorough_on() const { return thorough_on_; }
    void set_thorough_on(bool on);

    // Starts a run of method on image (photo photo_id of the session) with a copy of detectors.
    void start(std::uint64_t photo_id, const cv::Mat& image, DetectionMethod method, const DetectorSet& detectors);
    // Another photo (photo_id) replaces the shown one: stops its runs and hides the hint.
    void stop_runs(std::uint64_t photo_id);
    // A single-pass run found boxes on a photo image_width wide: shows the hint when it suggests thorough
    // and no thorough run has been done on this photo.
    void offer_thorough_hint(const FaceList& boxes, int image_width);
    // A thorough run finished on the shown photo: the hint has nothing left to suggest.
    void note_thorough_run();
    // The faces the runs on the shown photo found, so a later run can tell them from hand-drawn ones.
    const FaceList& detected_faces() const { return detected_; }
    void note_detected(const FaceList& boxes) { detected_.insert(detected_.end(), boxes.begin(), boxes.end()); }
    // The places to check of the last thorough run on the shown photo, best first.
    const FaceList& candidates() const { return candidates_; }
    void set_candidates(FaceList candidates) { candidates_ = std::move(candidates); }
    // The window closes: raises every cancel flag (before the pool is waited for)...
    void raise_cancel_flags();
    // ...and, once the pool is done, drops what is still queued.
    void drop_queued_results();

    // True while a started run has not handed its outcome back.
    bool running() const;
    // A thorough run's progress; shown while run is the one the status line follows.
    void show_progress(std::uint64_t run, int percent);

    // For tests: the box, the hint and the runs' flags and serials.
    QCheckBox* thorough_check() const { return thorough_check_; }
    QLabel* thorough_hint_label() const { return thorough_hint_label_; }
    const DetectionRuns& runs() const { return runs_; }

private:
    QThreadPool& workers_;
    DetectionRuns runs_;
    bool thorough_on_ = false;
    bool thorough_done_ = false;  // on the shown photo
    FaceList detected_;  // on the shown photo
    FaceList candidates_;  // on the shown photo
    QCheckBox* thorough_check_ = nullptr;
    QLabel* thorough_hint_label_ = nullptr;
};

}  // namespace gizlova
