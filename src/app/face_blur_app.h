#pragma once

// The main window: its widgets, the photo session it edits and the handlers that read the
// controls, call the session and refresh the view. The handlers live in the subsystem folders
// they belong to (ui_*.cpp); the engine they call is plain C++ over OpenCV in the same folders.
//
// Threading: every method runs on the UI thread. Background work (detection runs, the batch)
// runs on the window's thread pool with copies of what it needs (see app/ui_background.h).

#include <QMainWindow>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/dialogs.h"
#include "app/settings.h"
#include "editing/photo_session.h"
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
class QWidget;

namespace cv {
class CascadeClassifier;
}

namespace gizlova {

class BatchController;
class PackLayout;
class BlazeFaceDetector;
struct DetectionProgressMail;

// Process-wide values, written once before the window exists.
extern bool MEDIAPIPE_AVAILABLE;
extern Settings user_settings;

// The resource directory joined with relative_path (whether or not the file exists).
std::string get_resource_path(const std::string& relative_path);

// The last smart suggestion, applied by its button.
struct SmartParams {
    int blur_strength = 0;
    std::string blur_style;
};

class FaceBlurApp : public QMainWindow {
    Q_OBJECT
public:
    // dialogs: where dialogs go (tests pass a recorder); null for the real ones.
    explicit FaceBlurApp(std::shared_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~FaceBlurApp() override;

    Dialogs& dialogs() { return *dialogs_; }

    // ---- start-up and shell (app/) ----
    void maximize_window();
    // Once the window is shown and its maximise request has had time to reach the window
    // system: the fixed size when the window system did not maximise it.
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
    void load_image();
    bool load_image_from_path(const QString& file_path);
    void save_image();
    void apply_blur();
    void reset_image();
    // The style, strength, margin and fill colour as the controls hold them now.
    AnonymiseSettings _anonymise_settings() const;
    void _update_smart_suggestions();
    void apply_smart_suggestion();

    // ---- detection (detection/) ----
    void load_detection_models();
    FaceList _detect_faces_sync(const cv::Mat& rgb_image);
    void detect_faces();
    // Takes the photo, detection_method and the detectors and starts the worker thread.
    void _detect_faces_thread();
    void _show_detection_results(const QString& method);
    // The method a detection run or the batch uses now: "thorough" while its box is ticked.
    QString _run_method() const;
    // The thorough box was ticked or cleared: keep the choice and write settings.json.
    void set_thorough_detection_enabled(bool on);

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
    // Shows the faces and result the session holds after an undo or redo.
    void _show_restored_state();

    // ---- batch (batch/): the entry point; the batch itself is the controller's ----
    void batch_process();
    BatchController* batch = nullptr;

    // ===== State fields created by the constructor =====
    std::string system;
    bool is_fullscreen = false;

    // ===== State fields created by the deferred stage (maximize_window), in order =====
    Observable<QString> appearance_mode;
    Observable<QString> color_theme;
    Observable<QString> ui_scaling;
    // The photo, its faces and their selection, the result and the edit history.
    PhotoSession session;
    Observable<int> blur_strength{3};
    Observable<QString> detection_method{QStringLiteral("hybrid")};
    // The thorough detection for group photos, chosen with the box under the detect button.
    bool use_thorough_detection = false;
    Observable<QString> blur_style{QStringLiteral("gaussian")};
    QString blur_color = QStringLiteral("#000000");
    Observable<int> face_margin{15};
    bool drawing_mode = false;
    std::optional<double> draw_start_x;
    std::optional<double> draw_start_y;
    Canvas::ItemId current_rect = 0;
    ViewState view;
    std::shared_ptr<cv::CascadeClassifier> face_cascade;
    std::shared_ptr<BlazeFaceDetector> face_detector;
    std::shared_ptr<cv::CascadeClassifier> profile_cascade;

    // ===== Widgets (create_ui) =====
    QFrame* sidebar = nullptr;
    QScrollArea* sidebar_scroll = nullptr;
    QLabel* logo_label = nullptr;
    QLabel* subtitle_label = nullptr;
    QPushButton* load_btn = nullptr;
    QPushButton* batch_btn = nullptr;
    QFrame* separator1 = nullptr;
    QFrame* separator2 = nullptr;
    QLabel* style_label = nullptr;
    QRadioButton* style_gaussian = nullptr;
    QRadioButton* style_pixelate = nullptr;
    QRadioButton* style_black = nullptr;
    QRadioButton* style_color = nullptr;
    QRadioButton* style_emoji = nullptr;
    QFrame* separator2b = nullptr;
    QLabel* blur_label = nullptr;
    QLabel* blur_value_label = nullptr;
    QSlider* blur_slider = nullptr;
    QFrame* suggestion_frame = nullptr;
    QLabel* suggestion_label = nullptr;
    QPushButton* apply_suggestion_btn = nullptr;
    QFrame* separator_margin = nullptr;
    QLabel* margin_label = nullptr;
    QLabel* margin_value_label = nullptr;
    QSlider* margin_slider = nullptr;
    QFrame* separator3 = nullptr;
    QPushButton* detect_btn = nullptr;
    QCheckBox* thorough_check = nullptr;
    QLabel* thorough_hint_label = nullptr;
    QPushButton* draw_mode_btn = nullptr;
    QLabel* draw_mode_label = nullptr;
    QPushButton* blur_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* reset_btn = nullptr;
    QPushButton* compare_btn = nullptr;
    QFrame* separator4 = nullptr;
    QLabel* face_selection_label = nullptr;
    QLabel* face_selection_info = nullptr;
    QFrame* select_buttons_frame = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* select_none_btn = nullptr;
    QFrame* face_checkboxes_frame = nullptr;
    std::vector<std::shared_ptr<Observable<bool>>> face_checkbox_vars;
    std::vector<QCheckBox*> face_checkboxes;
    std::vector<QPushButton*> face_delete_buttons;
    QFrame* status_frame = nullptr;
    QLabel* status_label = nullptr;
    QLabel* face_count_label = nullptr;
    QFrame* separator_theme = nullptr;
    QLabel* theme_label = nullptr;
    QLabel* theme_mode_label = nullptr;
    QComboBox* theme_mode_menu = nullptr;
    QLabel* color_theme_label = nullptr;
    QComboBox* color_theme_menu = nullptr;
    QLabel* scaling_label = nullptr;
    QComboBox* scaling_menu = nullptr;
    QLabel* version_label = nullptr;
    QFrame* shortcuts_frame = nullptr;
    QLabel* shortcuts_title = nullptr;
    QLabel* shortcuts_label = nullptr;
    QLabel* tip_label = nullptr;
    QFrame* main_frame = nullptr;
    QFrame* image_frame = nullptr;
    Canvas* canvas = nullptr;
    Canvas::ItemId placeholder_text_id = 0;
    QImage canvas_image;
    Canvas::ItemId canvas_image_id = 0;

    // Absent until the suggestion is first computed.
    std::optional<SmartParams> smart_params;

    // ===== Implementation details, one block per subsystem =====

    // -- app --
    double scale_factor() const { return scale_factor_; }

    // -- background work --
    // Called when the window closes: tells the batch to cancel and queued detection runs to
    // skip, then waits for every piece of background work; results still queued are dropped.
    void _shutdown_workers();
    // Detection runs, the batch preview's first photo and the batch run work here.
    QThreadPool workers_;

    // -- detection --
    // Appends a finished run's boxes unless another photo was loaded meanwhile.
    void _add_detected_faces(std::uint64_t photo_id, const FaceList& boxes, const QString& method);
    // True while a started detection run has not handed its result back.
    bool _detection_running() const;
    // Raised when the window closes: runs not yet started skip their work.
    std::shared_ptr<std::atomic<bool>> detection_cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The cancel flag of the runs on the photo shown (detection_run_photo_); raised when another
    // photo is loaded or the window closes, so a long thorough run stops between its tiles.
    std::shared_ptr<std::atomic<bool>> detection_run_cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t detection_run_photo_ = 0;
    // The run whose progress the status line shows; 0 when none. Older runs' progress is dropped.
    std::uint64_t detection_progress_run_ = 0;
    std::uint64_t detection_run_serial_ = 0;
    // Another photo replaces the shown one: stops its runs and hides the thorough hint.
    void _stop_detection_runs();
    void _show_detection_progress(std::uint64_t run, int percent);
    // Thorough runs' workers leave their latest progress here (created with the first run) and
    // queue one call of _take_detection_progress, which carries no data, to show it.
    std::shared_ptr<DetectionProgressMail> detection_progress_mail_;
    Q_INVOKABLE void _take_detection_progress();

    // -- editing --
    // The look of the drawing-mode switch (button, hint, cursor, status).
    void _apply_drawing_look();
    // The containers of the face rows, so a rebuild can remove them.
    std::vector<QWidget*> face_rows_;
    // A pan begun with Shift and the left button; the left release ends it.
    bool left_pan_active_ = false;
    // The window-wide key handler installed by bind_keyboard_shortcuts.
    QObject* shortcut_filter_ = nullptr;
    // Handles one key press of the main window; true when a binding took it.
    bool _handle_shortcut_key(int key, Qt::KeyboardModifiers modifiers, bool auto_repeat);
    // The photo as loaded, resampled for the canvas, under the overlay; kept while only the
    // marks change (a margin drag, a tick), so a redraw only draws the marks.
    struct OverlayCache;
    std::shared_ptr<OverlayCache> overlay_cache_;

    // -- view --
    // Shows image laid out for the current zoom and pan; reuse_picture keeps the resampled
    // picture when image is the buffer already shown and only its position changed.
    void _show_picture(const cv::Mat& image, bool reuse_picture);
    struct ViewCache;  // the resampled picture and the part of it on the canvas
    // Lays out a picture of image_width x image_height for the current canvas size, zoom and
    // pan, records display_scale and the offsets, and reports the canvas size it used.
    CanvasLayout _layout_picture(int image_width, int image_height);
    std::shared_ptr<ViewCache> view_cache_;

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
    void _build_thorough_option(PackLayout* column);  // the box and hint under the detect button
    void _build_face_list_section(PackLayout* column);
    PackLayout* _build_status_section(PackLayout* column);  // returns the status box's column
    void _build_appearance_section(PackLayout* column);
    void _build_help_section(PackLayout* column);
    void _build_main_area(QGridLayout* window_grid);

    std::shared_ptr<Dialogs> dialogs_;
    QTimer* startup_timer_ = nullptr;
    bool built_ = false;
    bool maximise_check_pending_ = false;
    double scale_factor_ = 1.0;
};

}  // namespace gizlova
