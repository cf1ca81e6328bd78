/*
 * Runs face detection on a worker pool and brings each result back to the window as boxes for the
 * photo's face list. The controller hands a run its own copies of the image, detectors and cancel
 * tokens, and the outcome returns through callbacks that _wire_detection must have set, since an
 * unset callback drops its message. The window then compares the new boxes with the list, asks
 * before replacing faces, and updates labels and hints. A photo id ties a run to its photo and a
 * serial number ties progress to a run, so late reports cannot touch the wrong one.
 */
#include <QCheckBox>
#include <QLabel>
#include <algorithm>
#include <utility>

#include "app/detection_controller.h"
#include "app/face_blur_app.h"
#include "app/ui_background.h"
#include "app/ui_startup.h"
#include "app/user_texts.h"
#include "batch/review_model.h"
#include "common/console.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "detection/thorough.h"
#include "toolkit/ui_appearance.h"
#include "toolkit/ui_pack_layout.h"

namespace gizlova {

namespace {

std::string method_id(DetectionMethod method) { return std::string(detection_method_id(method)); }

QString method_display_name(DetectionMethod method) {
    // A string_view need not end in a null byte, so the length goes along with the pointer.
    const std::string_view name = detection_method_display_name(method);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

void set_label(QLabel* label, const QString& text) {
    if (label) label->setText(text);
}

// Worker body: everything it uses was copied on the UI thread when the run started.
// closing: the window's token; cancel: the token of the runs on this photo.
DetectionOutcome run_detection(const DetectorSet& detectors_, const cv::Mat& image, DetectionMethod method,
                               const CancelToken& closing, const CancelToken& cancel, const ProgressFn& progress) {
    DetectionOutcome outcome;
    // A run may wait in the pool's queue; if it was cancelled meanwhile, it ends here before any
    // detection work.
    if (closing.cancelled() || cancel.cancelled()) {
        outcome.skipped = true;
        return outcome;
    }
    // Errors leave the worker as text in the outcome, because message boxes belong to the UI
    // thread.
    try {
        console_line("Seçili yöntem: " + method_id(method));
        // The detection itself gets only the photo's token, so closing the window stops a scan
        // midway only because raise_cancel_flags cancels both tokens.
        const DetectionResult found = detect_faces_with_candidates(detectors_, image, method, cancel, progress);
        outcome.boxes = boxes_of(found.faces);
        outcome.candidates = boxes_of(found.candidates);
        // Checked again afterwards, because a cancel during the scan can leave boxes that must not
        // reach the list.
        outcome.skipped = cancel.cancelled() || closing.cancelled();
        // A single method without its detector finds nothing: that is a missing model, not an empty photo.
        outcome.model_missing = outcome.boxes.empty() && method != DetectionMethod::Hybrid &&
                                !detectors_.face_detector && !detectors_.face_cascade;
    } catch (const Error& e) {
        outcome.error = QString::fromUtf8(e.what());
        // The method has none of its detectors: the set, not the photo, is at fault.
        outcome.no_detector = e.kind() == ErrorKind::Unsupported;
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}

}  // namespace

// ---- the controller ----

DetectionController::DetectionController(QObject* parent, QThreadPool& workers) : QObject(parent), workers_(workers) {}

// The thorough option overrides the chosen method without changing it, so switching the option off
// brings the old choice back.
DetectionMethod DetectionController::run_method(DetectionMethod selected) const {
    return thorough_on_ ? DetectionMethod::Thorough : selected;
}

// setChecked emits toggled, which goes through on_thorough_changed to the window's
// set_thorough_detection_enabled and back here. The comparison ends that loop: on the second pass
// the box already has the new state. The flag is set first and holds the value even before the box
// is built.
void DetectionController::set_thorough_on(bool on) {
    thorough_on_ = on;
    if (thorough_check_ && thorough_check_->isChecked() != on) thorough_check_->setChecked(on);
}

void DetectionController::start(std::uint64_t photo_id, const cv::Mat& image, DetectionMethod method,
                                const DetectorSet& detectors_) {
    if (runs_.detection_run_photo_ != photo_id) {
        // The photo changed without passing through the loader: its old runs are stale.
        runs_.detection_run_cancel_.cancel();
        // The old runs keep the cancelled token. New runs need a fresh one, or run_detection would
        // skip them at once.
        runs_.detection_run_cancel_ = CancelToken();
        runs_.detection_run_photo_ = photo_id;
    }
    // Each run gets its own number. In detection_progress_run_ the value 0 stands for no run
    // showing progress.
    const std::uint64_t run = ++runs_.detection_run_serial_;
    const bool thorough = method == DetectionMethod::Thorough;
    // A newer thorough run takes over the progress display, and reports from an older one are then
    // ignored. Other methods leave a thorough run's display alone.
    if (thorough) runs_.detection_progress_run_ = run;
    // The worker captures by value, so later changes to the controller's tokens do not affect it.
    // Copying a cv::Mat shares the pixels rather than duplicating them: the buffer stays alive for
    // the run, but must not be written in place meanwhile.
    run_in_background_with_progress(
        &workers_, this,
        [detectors_ = detectors_, image, method, thorough, closing = runs_.detection_cancel_,
         cancel = runs_.detection_run_cancel_](const ReportPercent& report) {
            // Stays empty for the other methods, which therefore report no progress. Adding 0.5
            // rounds to the nearest percent: a fraction of 0.426 gives 43.1 and is reported as 43.
            ProgressFn progress;
            // Called on the detection's worker threads.
            if (thorough)
                progress = [&report](const Progress& p) { report(static_cast<int>(p.fraction() * 100.0 + 0.5)); };
            return run_detection(detectors_, image, method, closing, cancel, progress);
        },
        [this, run](int percent) { show_progress(run, percent); },
        [this, photo_id, method, run](const DetectionOutcome& outcome) {
            // Only the run that owns the display clears it, so an older run ending late does not
            // hide a newer one's progress. This comes before the skipped test so that a cancelled
            // run clears its display too.
            if (runs_.detection_progress_run_ == run) {
                runs_.detection_progress_run_ = 0;
                if (on_progress) on_progress(-1);
            }
            if (outcome.skipped) return;
            if (on_outcome) on_outcome(photo_id, method, outcome);
        });
}

void DetectionController::show_progress(std::uint64_t run, int percent) {
    if (run != runs_.detection_progress_run_) return;  // a finished, replaced or discarded run
    // Only %1 is replaced and the last percent sign stays, so 42 reads as "42%".
    if (on_status) on_status(QStringLiteral("🔍 Kapsamlı tarama... %1%").arg(percent));
    if (on_progress) on_progress(percent);
}

// Resets the detection state for the given photo. The token is cancelled before it is replaced, as
// afterwards the old runs could no longer be reached through it. Storing the id keeps the next
// start for this photo from cancelling again.
void DetectionController::stop_runs(std::uint64_t photo_id) {
    runs_.detection_run_cancel_.cancel();
    runs_.detection_run_cancel_ = CancelToken();
    runs_.detection_run_photo_ = photo_id;
    runs_.detection_progress_run_ = 0;
    if (on_progress) on_progress(-1);
    thorough_done_ = false;
    detected_.clear();
    candidates_.clear();
    if (thorough_hint_label_) thorough_hint_label_->hide();
}

// The hint appears only while no thorough result has been taken in for this photo; stop_runs
// resets that.
void DetectionController::offer_thorough_hint(const FaceList& boxes, int image_width) {
    if (thorough_hint_label_ && !thorough_done_ && suggests_thorough_detection(boxes, image_width))
        thorough_hint_label_->show();
}

void DetectionController::note_thorough_run() {
    thorough_done_ = true;
    if (thorough_hint_label_) thorough_hint_label_->hide();
}

// Only raises flags and does not wait for the workers. detection_cancel_ gets no fresh token here,
// so runs started with it afterwards are skipped.
void DetectionController::raise_cancel_flags() {
    runs_.detection_cancel_.cancel();
    runs_.detection_run_cancel_.cancel();
}

void DetectionController::drop_queued_results() {
    silence_background_work(this);
    runs_.detection_progress_run_ = 0;  // progress still queued shows nothing
}

bool DetectionController::running() const { return background_work_pending(this); }

void DetectionController::build_thorough_option(PackLayout* column, bool thorough_on) {
    thorough_on_ = thorough_on;
    thorough_check_ = new QCheckBox(QStringLiteral("🔍 Kapsamlı tarama (kalabalık fotoğraflar)"));
    thorough_check_->setObjectName(QStringLiteral("thorough_check"));
    appearance::style_font(thorough_check_, appearance::plain(12));
    thorough_check_->setCursor(Qt::PointingHandCursor);
    // Set before the signal is connected, so restoring the stored choice does not call
    // on_thorough_changed and save the settings again.
    thorough_check_->setChecked(thorough_on_);
    column->pack(thorough_check_, {25, 2, 2, false, PackLayout::Anchor::West});
    connect(thorough_check_, &QCheckBox::toggled, this, [this](bool on) {
        thorough_on_ = on;
        if (on_thorough_changed) on_thorough_changed(on);
    });
    thorough_hint_label_ = new QLabel(QStringLiteral("💡 Bu fotoğrafta kapsamlı tarama daha çok yüz bulabilir."));
    thorough_hint_label_->setObjectName(QStringLiteral("thorough_hint_label"));
    thorough_hint_label_->setTextFormat(Qt::PlainText);
    appearance::style_label(thorough_hint_label_, appearance::plain(11), QStringLiteral("#FFA500"), 300);
    column->pack(thorough_hint_label_, {25, 0, 2, false, PackLayout::Anchor::West});
    // Hidden until offer_thorough_hint finds a reason to show it.
    thorough_hint_label_->hide();
}

// ---- the window's entry points ----

void FaceBlurApp::load_detection_models() {
    // The gizlova:: prefix is needed: inside the class the plain name would find this member,
    // which takes no arguments, instead of the free function.
    detectors_ = gizlova::load_detection_models(MEDIAPIPE_AVAILABLE, get_resource_path);
}

void FaceBlurApp::detect_faces() {
    if (!session_.has_photo()) {
        dialogs().show_warning(this, texts::kWarningTitle, texts::kLoadPhotoFirst);
        return;
    }
    set_label(status_label, run_method() == DetectionMethod::Thorough ? QStringLiteral("🔍 Kapsamlı tarama...")
                                                                      : QStringLiteral("🔍 Yüzler algılanıyor..."));
    // Paints the label at once instead of waiting for the event loop, so the text is visible
    // before the steps below.
    if (status_label) status_label->repaint();
    if (drawing_.drawing_mode) toggle_drawing_mode();
    _detect_faces_thread();
}

void FaceBlurApp::_detect_faces_thread() {
    detection_->start(session_.photo_id(), session_.original_image(), run_method(), detectors_);
}

void FaceBlurApp::_wire_detection() {
    detection_->on_status = [this](const QString& text) { set_label(status_label, text); };
    detection_->on_progress = [this](int percent) { show_status_progress(percent); };
    detection_->on_thorough_changed = [this](bool on) { set_thorough_detection_enabled(on); };
    detection_->on_outcome = [this](std::uint64_t photo_id, DetectionMethod method, const DetectionOutcome& outcome) {
        // no_detector comes with an error text as well, so it is tested first; otherwise its
        // message would get the general failure prefix.
        if (outcome.no_detector) {
            dialogs().show_error(this, texts::kErrorTitle, outcome.error);
        } else if (!outcome.error.isEmpty()) {
            dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("Yüz algılama hatası:\n") + outcome.error);
        } else if (outcome.model_missing) {
            dialogs().show_error(this, texts::kErrorTitle, QStringLiteral("Yüz algılama modeli yüklenemedi."));
        } else {
            _add_detected_faces(photo_id, outcome.boxes, method, outcome.candidates);
        }
    };
}

void FaceBlurApp::show_detection_progress(std::uint64_t run, int percent) { detection_->show_progress(run, percent); }

void FaceBlurApp::_stop_detection_runs() { detection_->stop_runs(session_.photo_id()); }

void FaceBlurApp::_add_detected_faces(std::uint64_t photo_id, const FaceList& boxes, DetectionMethod method,
                                      const FaceList& candidates) {
    // Another photo was loaded while the run worked: its boxes belong to the old photo.
    if (photo_id != session_.photo_id()) return;
    // Other methods skip this block, so candidates from an earlier thorough scan stay as they are.
    if (method == DetectionMethod::Thorough) {
        detection_->note_thorough_run();
        // Set before the faces arrive, so the overlay they bring shows them.
        detection_->set_candidates(candidates);
    }
    // Detection only adds, so faces an earlier run found and this one did not (say, its false faces
    // before a thorough scan) would stay unnoticed. The list is the user's work: ask, never drop it.
    // Hand-drawn faces are never in question.
    const FaceList& earlier = detection_->detected_faces();
    const FaceList& listed = session_.face_locations();
    std::vector<bool> missed(listed.size(), false);
    int not_found = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // A face counts as coming from a run only if it equals a recorded box; any other face is
        // treated as hand-drawn and cannot be marked missed.
        const bool from_a_run = std::find(earlier.begin(), earlier.end(), listed[i]) != earlier.end();
        // Merging the listed face into the new boxes shows whether the run found it. With 5 new
        // boxes, a merged size of 5 means one of them absorbed it, while 6 means it was missed. If
        // the run found nothing, the size goes from 0 to 1, so faces from earlier runs all count
        // as missed.
        missed[i] = from_a_run && merge_faces(boxes, {listed[i]}, 0.5).size() > boxes.size();
        not_found += missed[i];
    }
    bool replaced = false;
    if (not_found > 0) {
        set_label(status_label, QStringLiteral("⚠️ Yeni tarama listedeki %1 yüzü bulmadı").arg(not_found));
        replaced =
            dialogs().ask_yes_no(this, QStringLiteral("Yeni Tarama Sonucu"),
                                 QStringLiteral(
                                     "Yeni tarama %1 yüz buldu; önceki taramaların listedeki %2 yüzünü bulmadı.\n\n"
                                     "Listeyi yeni taramanın sonucuyla değiştirmek ister misiniz?\n"
                                     "(Elle çizilen yüzler kalır. Hayır: liste korunur, yeni bulunan yüzler eklenir.)")
                                     .arg(boxes.size())
                                     .arg(not_found));
    }
    // Recorded after the comparison, so that the loop above tested against earlier runs and not
    // this one.
    detection_->note_detected(boxes);
    for (const FaceBox& box : boxes) detected_by_.emplace_back(box, method);
    if (replaced) {
        // kept and flags grow together, so an index means the same face in both. If A was missed,
        // B is ticked and hand-drawn C is not, kept becomes B, C and flags become true, false.
        FaceList kept;
        std::vector<bool> flags;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (missed[i]) continue;
            kept.push_back(listed[i]);
            flags.push_back(session_.selected_faces()[i]);
        }
        // Built in full before set_faces, because listed refers to the session's own list, which
        // that call replaces.
        FaceList faces = merge_faces(std::move(kept), boxes, 0.5);
        session_._save_state();  // undo brings the old list back
        session_.set_faces(std::move(faces), std::move(flags));
    } else {
        session_.add_detected_faces(photo_id, boxes);
    }
    _show_detection_results(method);
    // Must follow _show_detection_results, which has just written its success text to the same
    // label. The warning remains when the user chose to keep the old faces.
    if (not_found > 0 && !replaced && !session_.face_locations().empty())
        set_label(status_label,
                  QStringLiteral("⚠️ %1 ile algılandı; listede bu taramanın bulmadığı %2 yüz duruyor")
                      .arg(method == DetectionMethod::Thorough ? QStringLiteral("Kapsamlı tarama")
                                                               : method_display_name(method))
                      .arg(not_found));
    // Judged on this run's boxes alone, not on the merged list.
    if (method != DetectionMethod::Thorough) detection_->offer_thorough_hint(boxes, session_.original_image().cols);
}

void FaceBlurApp::_show_detection_results(DetectionMethod method) {
    // The list, the canvas and the suggestion followed the session already; these are the run's words.
    const auto count = session_.face_locations().size();
    if (count > 0 || !open_candidates().empty()) {
        set_label(status_label, QStringLiteral("✅ %1 ile algılandı")
                                    .arg(method == DetectionMethod::Thorough ? QStringLiteral("Kapsamlı tarama")
                                                                             : method_display_name(method)));
        if (count > 0) set_label(face_count_label, QStringLiteral("🎭 %1 yüz bulundu").arg(count));
        if (count == 0) update_preview_with_selection();  // no face brought the overlay: the places to check need it
        show_check_line();
    } else {
        set_label(status_label, QStringLiteral("❌ Yüz bulunamadı - Manuel çizin!"));
        set_label(face_count_label, QString());
        dialogs().show_info(this, QStringLiteral("Bilgi"),
                            QStringLiteral("Fotoğrafta yüz algılanamadı.\n\n💡 İpucu: 'Manuel Yüz Çiz' butonuna "
                                           "tıklayarak\nkendiniz yüz bölgesi çizebilirsiniz!"));
    }
}

// Worked out anew on each call: a candidate is open while no listed face matches it under
// candidate_covers. Adding a face can thus close one, and removing the face opens it again, with
// no state to keep in step. Before the controller exists the result is empty.
FaceList FaceBlurApp::open_candidates() const {
    FaceList open;
    if (!detection_) return open;
    const FaceList& listed = session_.face_locations();
    for (const FaceBox& c : detection_->candidates())
        if (std::none_of(listed.begin(), listed.end(), [&](const FaceBox& f) { return candidate_covers(c, f); }))
            open.push_back(c);
    return open;
}

// Without a point, takes the first open candidate. With one, takes the smallest box containing it,
// edges included, so a small face inside a larger box can still be picked: 40 by 40 (1600) wins
// over 100 by 100 (10000). Equal areas keep the earlier one. Returns false and changes nothing if
// no candidate fits.
bool FaceBlurApp::accept_candidate(std::optional<std::pair<double, double>> at) {
    if (!session_.has_photo()) return false;
    // chosen points into this local copy, so it stays valid while add_face changes the session's
    // list.
    const FaceList open = open_candidates();
    const FaceBox* chosen = nullptr;
    for (const FaceBox& c : open) {
        if (!at) {
            chosen = &c;
            break;
        }
        const auto [x, y] = *at;
        const bool inside = c.x1 <= x && x <= c.x2 && c.y1 <= y && y <= c.y2;
        if (inside && (!chosen || c.width() * c.height() < chosen->width() * chosen->height())) chosen = &c;
    }
    if (!chosen) return false;
    session_.add_face(*chosen);  // a snapshot, then the face, ticked
    show_check_line();
    return true;
}

void FaceBlurApp::show_check_line() {
    const std::vector<bool>& ticks = session_.selected_faces();
    // Counts ticked faces only, while the crowd test below uses the whole list. Four ticked faces
    // and two open candidates give "✅ 4 yüz işaretlendi · 🔎 2 yer kontrol edilmeli".
    const auto marked = std::count(ticks.begin(), ticks.end(), true);
    const auto open = open_candidates().size();
    // With nothing listed and nothing to check, the line is cleared so that no old counts remain.
    if (!session_.has_photo() || (session_.face_locations().empty() && open == 0)) {
        show_status_detail(QString());
        return;
    }
    QString line = QStringLiteral("✅ %1 yüz işaretlendi").arg(marked);
    if (open > 0) line += QStringLiteral(" · 🔎 %1 yer kontrol edilmeli").arg(open);
    // The scan misses faces in crowds most, also where it scored nothing just under its threshold.
    if (static_cast<int>(session_.face_locations().size()) >= kCrowdFaces)
        line += QStringLiteral(" · 👥 kalabalık: kaçan yüz olabilir");
    show_status_detail(line);
}

DetectionMethod FaceBlurApp::run_method() const { return detection_->run_method(controls_.detection_method); }

void FaceBlurApp::set_privacy_floor_enabled(bool on) {
    controls_.privacy_floor = on;
    // The settings object is updated before the save, so that the new value is in it when
    // _save_app_settings runs.
    set_privacy_floor(user_settings, on);
    _save_app_settings();
    _update_smart_suggestions();
}

// Serves both a click on the check box and a change made in code. In the second case the box's
// signal calls this method once more from inside set_thorough_on, with the same value, so the
// settings are saved twice with the same result.
void FaceBlurApp::set_thorough_detection_enabled(bool on) {
    detection_->set_thorough_on(on);
    set_thorough_detection(user_settings, on);
    _save_app_settings();
}

bool FaceBlurApp::detection_running() const { return detection_->running(); }

}  // namespace gizlova
