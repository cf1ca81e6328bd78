#pragma once

// The main window: its widgets, the photo session it edits and the handlers that read the
// controls and call the session; the session says what changed and the window refreshes from
// that (_show_session_change). The handlers live beside it in src/app/, one
// file per subsystem (ui_*.cpp); the engine they call is plain C++ over OpenCV in the feature folders.
// Parts with their own widgets and state are their own classes, wired here: the face list
// (FaceListPanel), the detection runs and the thorough box (DetectionController) and the batch
// (BatchController).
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
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/control_values.h"
#include "app/dialogs.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "app/session_model.h"
#include "app/ui_drawing_state.h"
#include "imaging/face_box.h"
#include "toolkit/observable.h"
#include "toolkit/ui_canvas.h"
#include "view/view_layout.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QTimer;

namespace gizlova {

class BatchController;
class DetectionController;
class FaceListPanel;
class PackLayout;

class FaceBlurApp : public QMainWindow {
    Q_OBJECT
public:
    // dialogs: where dialogs go (tests pass a recorder); null for the real ones.
    explicit FaceBlurApp(std::shared_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~FaceBlurApp() override;

    Dialogs& dialogs() { return *dialogs_; }

    // ---- start-up and shell (app/) ----
    void maximize_window();
    // Once shown and the maximise request served: the fixed size when it was refused.
    void _check_maximised();
    // Whether the window system maximised the window; tests replace it to force a refusal.
    std::function<bool()> window_system_maximised;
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
    // controls that would conflict wait (_busy). A later load wins over an earlier one.
    void load_image();
    void load_image_from_path(const QString& file_path);
    void save_image();
    void apply_blur();
    void reset_image();
    // The style (none when its text names none), strength, margin and fill colour the controls hold.
    AnonymiseSettings _anonymise_settings() const;
    void _update_smart_suggestions();
    void apply_smart_suggestion();

    // ---- detection (detection/) ----
    void load_detection_models();
    void detect_faces();
    // Takes the photo, detection_method and the detectors and starts the worker thread.
    void _detect_faces_thread();
    void _show_detection_results(DetectionMethod method);
    // The method a detection run or the batch uses now: thorough while its box is ticked.
    DetectionMethod _run_method() const;
    // The thorough box was ticked or cleared: keep the choice and write settings.json.
    void set_thorough_detection_enabled(bool on);
    // The privacy floor's box was ticked or cleared: keep the choice and write settings.json.
    void set_privacy_floor_enabled(bool on);

    // ---- editing (editing/) ----
    void update_face_checkboxes();
    void delete_face(int index);
    void delete_first_selected_face();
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
    BatchController* batch = nullptr;

    // ===== State, created by the constructor and reset by the deferred stage (maximize_window) =====
    std::string system;
    bool is_fullscreen = false;
    ControlValues controls;  // what the sidebar's controls hold
    SessionModel session;    // the photo, its faces and their selection, the result, the edit history
    DrawingState drawing;    // manual drawing on the canvas
    ViewState view;          // zoom, pan and where the picture sits on the canvas
    DetectorSet detectors;   // loaded once by load_detection_models, shared with the runs and the batch

    // ===== Widgets (create_ui), by sidebar section =====
    QFrame* sidebar = nullptr;
    QScrollArea* sidebar_scroll = nullptr;
    QFrame *separator1 = nullptr, *separator2 = nullptr, *separator2b = nullptr, *separator_margin = nullptr,
           *separator3 = nullptr, *separator4 = nullptr, *separator_theme = nullptr;
    // header, load and batch buttons
    QLabel *logo_label = nullptr, *subtitle_label = nullptr;
    QPushButton *load_btn = nullptr, *batch_btn = nullptr;
    // style
    QLabel* style_label = nullptr;
    QRadioButton *style_gaussian = nullptr, *style_pixelate = nullptr, *style_black = nullptr,
                 *style_color = nullptr, *style_emoji = nullptr;
    // strength and the smart suggestion
    QLabel *blur_label = nullptr, *blur_value_label = nullptr, *suggestion_label = nullptr;
    QSlider* blur_slider = nullptr;
    QCheckBox* privacy_floor_check = nullptr;
    QFrame* suggestion_frame = nullptr;
    QPushButton* apply_suggestion_btn = nullptr;
    // margin
    QLabel *margin_label = nullptr, *margin_value_label = nullptr;
    QSlider* margin_slider = nullptr;
    // actions
    QPushButton *detect_btn = nullptr, *draw_mode_btn = nullptr, *blur_btn = nullptr, *save_btn = nullptr,
                *reset_btn = nullptr, *compare_btn = nullptr;
    QLabel* draw_mode_label = nullptr;
    // status
    QFrame* status_frame = nullptr;
    QLabel *status_label = nullptr, *face_count_label = nullptr;
    // appearance menus
    QLabel *theme_label = nullptr, *theme_mode_label = nullptr, *color_theme_label = nullptr, *scaling_label = nullptr;
    QComboBox *theme_mode_menu = nullptr, *color_theme_menu = nullptr, *scaling_menu = nullptr;
    // help
    QLabel *version_label = nullptr, *shortcuts_title = nullptr, *shortcuts_label = nullptr, *tip_label = nullptr;
    QFrame* shortcuts_frame = nullptr;
    // the photo area
    QFrame *main_frame = nullptr, *image_frame = nullptr;
    Canvas* canvas = nullptr;
    Canvas::ItemId placeholder_text_id = 0;
    QImage canvas_image;
    Canvas::ItemId canvas_image_id = 0;

    // ===== Used by the handlers and the tests =====
    double scale_factor() const { return scale_factor_; }
    // The face list section: its rows, tick values, delete and select buttons.
    FaceListPanel* face_list() const { return face_list_; }
    // The detection runs, the thorough box and its hint.
    DetectionController* detection() const { return detection_; }
    // True while a load, a style being applied or a save is in flight.
    bool _busy() const;
    // True while a started detection run has not handed its result back.
    bool _detection_running() const;
    // A thorough run's progress, posted from its worker threads; shown while run is current.
    void _show_detection_progress(std::uint64_t run, int percent);
    // Handles one key press of the main window; true when a binding took it.
    bool _handle_shortcut_key(int key, Qt::KeyboardModifiers modifiers, bool auto_repeat);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // create_ui's sections, top to bottom; column is the sidebar's packed column.
    PackLayout* _build_sidebar(QGridLayout* window_grid);
    void _build_header_section(PackLayout* column);
    void _build_style_section(PackLayout* column);
    void _build_strength_section(PackLayout* column);
    void _build_margin_section(PackLayout* column);
    void _build_action_section(PackLayout* column);
    PackLayout* _build_status_section(PackLayout* column);  // returns the status box's column
    void _build_appearance_section(PackLayout* column);
    void _build_help_section(PackLayout* column);
    void _build_main_area(QGridLayout* window_grid);

    // The window closes: tells all background work to stop, waits for it, drops queued results.
    void _shutdown_workers();
    // Appends a finished run's boxes unless another photo was loaded meanwhile.
    void _add_detected_faces(std::uint64_t photo_id, const FaceList& boxes, DetectionMethod method);
    // A read photo replaces the shown one.
    void _show_loaded_photo(const cv::Mat& rgb, const QString& file_path);
    // A load, an application of a style or a save starts or ends; the first and last change the look.
    void _begin_job();
    void _end_job();
    void _show_busy(bool busy);
    // The one refresh after a session change: the face list, the count, the canvas, the suggestion.
    void _show_session_change(SessionModel::Changes what);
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

    QThreadPool workers_;  // detection runs, the batch preview's first photo and the batch run
    DetectionController* detection_ = nullptr;
    FaceListPanel* face_list_ = nullptr;
    std::uint64_t load_serial_ = 0;  // the newest load; older reads are dropped
    int jobs_in_flight_ = 0;         // loads, applications of a style and saves not yet handed back
    QObject* shortcut_filter_ = nullptr;  // the window-wide key handler of bind_keyboard_shortcuts
    // The resampled photo under the overlay, kept while only the marks change (margin, ticks).
    struct OverlayCache;
    std::shared_ptr<OverlayCache> overlay_cache_;
    struct ViewCache;  // the resampled picture and the part of it on the canvas
    std::shared_ptr<ViewCache> view_cache_;
    QString photo_path_;  // the shown photo's file, for the name Save proposes
    bool overlay_shown_ = false;  // the canvas shows the overlay, not a picture
    bool refit_pending_ = false;  // a refit for a size change is queued
    std::shared_ptr<Dialogs> dialogs_;
    QTimer* startup_timer_ = nullptr;
    bool built_ = false;
    bool maximise_check_pending_ = false;
    double scale_factor_ = 1.0;
};

}  // namespace gizlova
