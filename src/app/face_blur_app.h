#pragma once

// The main window: its widgets, the photo session it edits and the handlers that read the
// controls and call the session; the session says what changed and the window refreshes from
// that (_show_session_change). The handlers live beside it in src/app/, one file per subsystem
// (ui_*.cpp); the engine they call is plain C++ over OpenCV in the feature folders. Parts with
// their own widgets and state are their own classes, wired here: the face list (FaceListPanel),
// the detection runs and the thorough box (DetectionController) and the batch (BatchController).
//
// State is private. The window's parts and state are reached through the accessors below
// (session(), controls(), view(), drawing(), detectors(), batch()); the widgets create_ui builds
// are a private base (MainWindowWidgets) that tests read through widgets().
//
// Threading: every method runs on the UI thread. Background work (loading, applying a style,
// saving, detection runs, the batch) runs on the window's thread pool with copies of what it
// needs (see app/ui_background.h).

#include <QMainWindow>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/control_values.h"
#include "app/dialogs.h"
#include "app/main_window_widgets.h"
#include "app/session_model.h"
#include "app/ui_drawing_state.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "imaging/face_box.h"
#include "imaging/metadata.h"
#include "toolkit/observable.h"
#include "toolkit/ui_canvas.h"
#include "view/view_layout.h"

class QGridLayout;
class QTimer;

namespace gizlova {

class BatchController;
struct BatchPhotoResult;
class DetectionController;
class FaceListPanel;
class PackLayout;
class VideoRunController;

class FaceBlurApp : public QMainWindow, private MainWindowWidgets {
    Q_OBJECT
public:
    // dialogs: where dialogs go (tests pass a recorder); null for the real ones.
    explicit FaceBlurApp(std::shared_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~FaceBlurApp() override;

    Dialogs& dialogs() { return *dialogs_; }

    // ---- start-up and shell (app/) ----
    void maximize_window();
    // Once shown and the maximise request served: the fixed size when it was refused.
    void check_maximised();
    // Replaces the question whether the window system maximised the window (tests force a refusal).
    void set_window_system_maximised(std::function<bool()> ask) { window_system_maximised_ = std::move(ask); }
    bool is_built() const { return built_; }
    void create_ui();
    void bind_keyboard_shortcuts();
    void toggle_fullscreen();
    void on_escape_press();
    void change_appearance_mode(const QString& new_appearance_mode);
    void change_color_theme(const QString& new_color_theme);
    void change_scaling(const QString& new_scaling);
    void _save_app_settings();

    // ---- imaging (imaging/) ----
    // Loading, applying a style and saving run off the UI thread; while one is in flight the
    // controls that would conflict wait (busy). A later load wins over an earlier one.
    void load_image();
    void load_image_from_path(const QString& file_path);
    void save_image();
    void apply_blur();
    void reset_image();
    // The style (none when its text names none), strength, margin and fill colour the controls hold.
    AnonymiseSettings anonymise_settings() const;
    void _update_smart_suggestions();
    void apply_smart_suggestion();

    // ---- detection (detection/) ----
    void load_detection_models();
    void detect_faces();
    // Takes the photo, detection_method and the detectors and starts the worker thread.
    void _detect_faces_thread();
    void _show_detection_results(DetectionMethod method);
    // The places to check that no listed face covers, best first. Accepting one adds it to the
    // list (undo takes it back out, and it is a place to check again).
    FaceList open_candidates() const;
    // The record a save writes beside the photo on request (its output's hash still to come).
    BatchPhotoResult save_record(const std::string& output) const;
    // Accepts the open candidate under a photo point (the smallest when several are), or the best
    // one with no point; false when there is none.
    bool accept_candidate(std::optional<std::pair<double, double>> at = std::nullopt);
    // The summary "✅ N yüz işaretlendi · 🔎 K yer kontrol edilmeli" in the status bar, beside the
    // status line: what applying covers and where a person should still look. Shown while the
    // photo has faces or places to check; hidden otherwise.
    void show_check_line();
    // The method a detection run or the batch uses now: thorough while its box is ticked.
    DetectionMethod run_method() const;
    // The thorough box was ticked or cleared: keep the choice and write settings.json.
    void set_thorough_detection_enabled(bool on);
    // The privacy floor's box was ticked or cleared: keep the choice and write settings.json.
    void set_privacy_floor_enabled(bool on);
    // The lossless JPEG save ("💎 JPEG'de yüz dışı kayıpsız"), kept in the settings file.
    void set_lossless_jpeg_enabled(bool on);

    // ---- editing (editing/) ----
    void update_face_checkboxes();
    void delete_face(int index);
    void delete_first_selected_face();
    // The Delete key: the face under the pointer, else the one whose row has the focus, else the
    // one last clicked; with none it asks before removing the face delete_first_selected_face would.
    void delete_pointed_face();
    void on_face_selection_change();
    void select_all_faces();
    void deselect_all_faces();
    void update_preview_with_selection();
    void on_blur_change(double value);
    void on_margin_change(double value);
    void toggle_drawing_mode();
    void exit_drawing_mode();
    void on_canvas_press(const CanvasEvent& event);
    void on_canvas_drag(const CanvasEvent& event);
    void on_canvas_release(const CanvasEvent& event);

    // ---- view (view/) ----
    void display_image(const cv::Mat& rgb_image);
    void refresh_display();
    // Lays what the canvas shows (picture or overlay) out again for the canvas's current size.
    void refit_picture();
    std::pair<double, double> canvas_to_img_coords(double canvas_x, double canvas_y) const;
    void on_mouse_wheel(const CanvasEvent& event);
    void zoom_in();
    void zoom_out();
    void reset_zoom();
    void start_pan(const CanvasEvent& event);
    void do_pan(const CanvasEvent& event);
    void stop_pan(const CanvasEvent& event);
    void show_original();
    void show_processed();

    // ---- history (history/) ----
    void undo();
    void redo();

    // ---- batch (batch/): the entry point; the batch itself is the controller's ----
    void batch_process();

    // ===== The window's parts and state (created by the constructor, reset by maximize_window) =====
    // The photo, its faces and their selection, the result, the edit history; says what changed.
    SessionModel& session() { return session_; }
    const SessionModel& session() const { return session_; }
    // What the sidebar's controls hold.
    ControlValues& controls() { return controls_; }
    const ControlValues& controls() const { return controls_; }
    // Zoom, pan and where the picture sits on the canvas.
    ViewState& view() { return view_; }
    const ViewState& view() const { return view_; }
    // Manual drawing on the canvas.
    DrawingState& drawing() { return drawing_; }
    const DrawingState& drawing() const { return drawing_; }
    // Loaded once by load_detection_models, shared with the runs and the batch.
    DetectorSet& detectors() { return detectors_; }
    const DetectorSet& detectors() const { return detectors_; }
    // The batch's windows and run.
    BatchController* batch() const { return batch_; }
    const std::string& system() const { return system_; }
    bool is_fullscreen() const { return is_fullscreen_; }
    // The widgets, for tests and the window's own parts to read (see main_window_widgets.h).
    const MainWindowWidgets& widgets() const { return *this; }

    // Files dropped on the window: one photo opens (after asking about unsaved work), a video
    // opens in the video's preview, several photos go to the batch once an output folder is chosen.
    void open_dropped_files(const QStringList& files);
    // A photo chosen other than by the open dialog (the recent list, a drop), after asking about
    // unsaved work.
    void open_another_photo(const QString& path);

    // ---- the status bar ----
    // The status bar's summary line (e.g. what a detection run marked); "" hides it.
    void show_status_detail(const QString& text);
    // A job's progress in percent in the status bar; a negative value hides the bar.
    void show_status_progress(int percent);

    // ===== Used by the handlers and the tests =====
    double scale_factor() const { return scale_factor_; }
    // The face list section: its rows, tick values, delete and select buttons.
    FaceListPanel* face_list() const { return face_list_; }
    // The detection runs, the thorough box and its hint.
    DetectionController* detection() const { return detection_; }
    // True while a load, a style being applied or a save is in flight.
    bool busy() const;
    // True while a started detection run has not handed its result back.
    bool detection_running() const;
    // A thorough run's progress, posted from its worker threads; shown while run is current.
    void show_detection_progress(std::uint64_t run, int percent);
    // Handles one key press of the main window; true when a binding took it.
    bool handle_shortcut_key(int key, Qt::KeyboardModifiers modifiers, bool auto_repeat);
    // An applied result or a hand-drawn face not saved since: closing or opening another photo asks.
    // Work that is gone (a reset, an undo back to nothing) is nothing to lose.
    bool has_unsaved_work() const {
        return unsaved_work_ && session_.has_photo() &&
               (!session_.treated_faces().empty() || session_.face_count() > 0);
    }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // create_ui's sections, top to bottom; column is the sidebar's packed column.
    PackLayout* _build_sidebar(QGridLayout* window_grid);
    void _build_header_section(PackLayout* column);
    void _build_style_section(PackLayout* column);
    void _build_strength_section(PackLayout* column);
    void _build_margin_section(PackLayout* column);
    void _build_action_section(PackLayout* column);
    void _build_status_bar();
    void _build_appearance_section(PackLayout* column);
    void _build_help_section(PackLayout* column);
    void _build_main_area(QGridLayout* window_grid);

    // The window closes: tells all background work to stop, waits for it, drops queued results.
    void _shutdown_workers();
    // Appends a finished run's boxes unless another photo was loaded meanwhile.
    void _add_detected_faces(std::uint64_t photo_id, const FaceList& boxes, DetectionMethod method,
                             const FaceList& candidates = {});
    // A read photo replaces the shown one.
    void _show_loaded_photo(const cv::Mat& rgb, const QString& file_path);
    // A load, an application of a style or a save starts or ends; the first and last change the look.
    void _begin_job();
    void _end_job();
    void _show_busy(bool busy);
    // The one refresh after a session change: the face list, the count, the canvas, the suggestion.
    void _show_session_change(SessionModel::Changes what);
    // A new photo or result is encoded for the edit history on a worker, so the snapshot the next
    // edit records costs the UI thread nothing.
    void _prepare_snapshot_encoding(SessionModel::Changes what);
    // Connects the detection controller's outcomes, progress and box to the window.
    void _wire_detection();
    // Another photo replaces the shown one: stops its runs and hides the thorough hint.
    void _stop_detection_runs();
    // The look of the drawing-mode switch (button, hint, cursor, status).
    void _apply_drawing_look();
    // Shows image at the current zoom and pan; reuse_picture: same buffer, only moved.
    void _show_picture(const cv::Mat& image, bool reuse_picture);
    // Lays a picture of that size out on the canvas (records display_scale and the offsets).
    CanvasLayout _layout_picture(int image_width, int image_height);
    // The face whose box (with the click tolerance) holds the canvas point, the last listed
    // first; -1 for none.
    int _face_at(double canvas_x, double canvas_y) const;
    // Shows again what the canvas shows (the overlay or the picture) at the current zoom and pan.
    void _redraw_view();
    // True when nothing unsaved would be lost, or the user agreed to lose it (question: what
    // would happen, asked with no as the default answer).
    bool _confirm_discard(const QString& question);
    // The same before another photo replaces the shown one.
    bool _confirm_leaving_photo();

    SessionModel session_;
    ControlValues controls_;
    ViewState view_;
    DrawingState drawing_;
    DetectorSet detectors_;
    BatchController* batch_ = nullptr;
    std::string system_;
    bool is_fullscreen_ = false;
    QThreadPool workers_;  // detection runs, the batch preview's first photo and the batch run
    DetectionController* detection_ = nullptr;
    FaceListPanel* face_list_ = nullptr;
    std::uint64_t load_serial_ = 0;  // the newest load; older reads are dropped
    int jobs_in_flight_ = 0;  // loads, applications of a style and saves not yet handed back
    QObject* shortcut_filter_ = nullptr;  // the window-wide key handler of bind_keyboard_shortcuts
    // The resampled photo under the overlay, kept while only the marks change (margin, ticks).
    struct OverlayCache;
    std::shared_ptr<OverlayCache> overlay_cache_;
    struct ViewCache;  // the resampled picture and the part of it on the canvas
    std::shared_ptr<ViewCache> view_cache_;
    QString photo_path_;  // the shown photo's file, for the name Save proposes
    // The shown photo's file as read when it is a JPEG: a JPEG save keeps its blocks outside the faces.
    std::shared_ptr<const std::vector<unsigned char>> photo_jpeg_;
    std::vector<MetadataItem> photo_metadata_;  // what the shown photo's file carried; no save keeps it
    // For the record a save can write beside the photo: the shown photo's file's SHA-256, the
    // faces each detection run brought with its method, what the current result was treated with.
    std::string photo_sha256_;
    std::vector<std::pair<FaceBox, DetectionMethod>> detected_by_;
    AnonymiseSettings applied_settings_;
    bool overlay_shown_ = false;  // the canvas shows the overlay, not a picture
    // An applied result or a hand-drawn face has not been saved since it was made.
    bool unsaved_work_ = false;
    bool refit_pending_ = false;  // a refit for a size change is queued
    std::shared_ptr<Dialogs> dialogs_;
    QTimer* startup_timer_ = nullptr;
    bool built_ = false;
    bool maximise_check_pending_ = false;
    double scale_factor_ = 1.0;
    std::function<bool()> window_system_maximised_;
};

// The main window's video controller, made on first use with the window's settings, detectors
// and dialogs.
VideoRunController& video_run_for(FaceBlurApp& window);

}  // namespace gizlova
